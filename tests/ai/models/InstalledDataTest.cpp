/*
 * Runs a small probe program from a temporary installation prefix and compares the model paths it
 * prints with those expected. The probe is copied into the prefix's bin directory first, because
 * the location of the executable is what the test varies. The same prefix is used twice: without
 * the two environment variables, then with them set, when they must win.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What a copy of the probe installed at `prefix`/bin prints.
QStringList installedPaths(const QString &prefix, const QProcessEnvironment &environment)
{
    const QString probe = prefix + "/bin/installed-paths-probe";
    QDir().mkpath(prefix + "/bin");
    // QFile::copy does not overwrite, and the second call with the same prefix would find the
    // first copy there. A failed copy or a timeout gives an empty list.
    QFile::remove(probe);
    if (!QFile::copy(QStringLiteral(OSTRANI_INSTALLED_PATHS_PROBE), probe))
        return {};
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(probe, {});
    if (!process.waitForFinished(20'000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(InstalledData, AnInstallationFindsItsModelFilesWhereverItsPrefixIs)
{
    QTemporaryDir prefix;
    const QString detector = prefix.filePath("share/ostrani/subject/isnet.onnx");
    QDir().mkpath(prefix.filePath("share/ostrani/subject"));
    QFile file(detector);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("detector");
    file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variables may be set where the tests run and would hide the lookup relative to the
    // prefix.
    environment.remove("OSTRANI_SUBJECT_MODEL");
    environment.remove("OSTRANI_MODELS_DIR");
    const QStringList paths = installedPaths(prefix.path(), environment);
    // Must stop the test here, since indexing a shorter list below would be out of range.
    ASSERT_EQ(paths.size(), 2);
    EXPECT_EQ(paths[0], detector);
    EXPECT_TRUE(QFile::exists(paths[0]));
    EXPECT_EQ(paths[1], prefix.filePath("share/ostrani/models"));

    // A build tree's run names its own copies.
    environment.insert("OSTRANI_SUBJECT_MODEL", "/build/subject/isnet.onnx");
    environment.insert("OSTRANI_MODELS_DIR", "/build/models");
    EXPECT_EQ(installedPaths(prefix.path(), environment),
              (QStringList{"/build/subject/isnet.onnx", "/build/models"}));
}

} // namespace
