/*
 * Checks when an executable counts as part of a self-contained installation, which takes a marker
 * beside it that names the installation's root, the release's folder layout, and write access for
 * the user. Each case builds an installation in a temporary folder, alters the marker, the place
 * or the permissions, and calls InstallLayout::detect again.
 */
#include "system/InstallLayout.h"

#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Opening with WriteOnly empties the file first, so each call replaces the previous marker
// completely.
void writeMarker(const QString &root, const QByteArray &content)
{
    QFile marker(root + QStringLiteral("/bin/ostrani-install-root"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(content);
}

TEST(InstallLayout, MarkerNamingTheRootMakesASelfContainedInstallation)
{
    QTemporaryDir folder;
    // The detected root is compared as text, so links in the temporary folder's path are resolved
    // beforehand.
    const QString root = QDir(folder.path()).canonicalPath() + QStringLiteral("/app");
    makeInstallation(root);
    const QString executable = root + QStringLiteral("/bin/ostrani");

    QFile::remove(root + QStringLiteral("/bin/ostrani-install-root"));
    EXPECT_FALSE(InstallLayout::detect(executable).isSelfContained()) << "no marker";

    // The path is taken from the marker's own folder: ".." from app/bin is app. The line break at
    // the end is ignored.
    writeMarker(root, "..\n");
    const InstallLayout relative = InstallLayout::detect(executable);
    EXPECT_EQ(relative.root, root);
    EXPECT_EQ(relative.executablePath, QStringLiteral("bin/ostrani"));

    writeMarker(root, root.toUtf8());
    EXPECT_EQ(InstallLayout::detect(executable).root, root);

    // A marker naming a wider folder that holds the program (the user's home,
    // say) is not followed: only the folder a release unpacks is replaced.
    for (const QByteArray &elsewhere : {QByteArray("/"), QByteArray("../../elsewhere"), QByteArray("share"),
                                        QByteArray(""), QByteArray("../.."), QByteArray(".")}) {
        // Read from app/bin, "../.." is the parent of the root and "." is bin itself; neither is
        // the root.
        writeMarker(root, elsewhere);
        EXPECT_FALSE(InstallLayout::detect(executable).isSelfContained()) << elsewhere.constData();
    }
}

// The marker belongs beside the executable in the root's "bin": an
// executable elsewhere below a marked folder is no installation of its own.
TEST(InstallLayout, OnlyTheReleaseLayoutIsSelfContained)
{
    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath() + QStringLiteral("/app");
    makeInstallation(root);
    QDir().mkpath(root + QStringLiteral("/libexec/bin"));
    QFile::copy(root + QStringLiteral("/bin/ostrani"), root + QStringLiteral("/libexec/ostrani"));
    QFile::copy(root + QStringLiteral("/bin/ostrani-install-root"), root + QStringLiteral("/libexec/ostrani-install-root"));
    EXPECT_FALSE(InstallLayout::detect(root + QStringLiteral("/libexec/ostrani")).isSelfContained());
    EXPECT_EQ(InstallLayout::detect(root + QStringLiteral("/bin/ostrani")).root, root);
}

TEST(InstallLayout, ExecutableTheUserCannotWriteBelongsToThePackageManager)
{
    // Permission bits do not hold back the superuser, so removing write access below would have no
    // effect.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may write anything";
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("app"));
    makeInstallation(root);
    writeMarker(root, "..");
    // The marker is valid here, so the missing write permission is the only reason left to refuse.
    QFile::setPermissions(root + QStringLiteral("/bin/ostrani"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(InstallLayout::detect(root + QStringLiteral("/bin/ostrani")).isSelfContained());
}

} // namespace
