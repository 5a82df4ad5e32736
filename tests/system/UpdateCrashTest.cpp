#include "UpdateTestSupport.h"

#include "system/UpdateInstallation.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// A child process updates an installation and is killed just before each
// call of the update that changes the file system, one run per call. After
// the next start's sweep the installation is there, whole: the old one or
// the new one, never a mix, and nothing else is left beside it.
TEST(UpdateCrash, AnInstallationIsAlwaysThere)
{
    QTemporaryDir folder;
    const QString parent = QDir(folder.path()).canonicalPath();
    const QString root = parent + QStringLiteral("/app");
    const auto runChild = [&](long call) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(OSTRANI_UPDATE_CHILD), {root, QStringLiteral("call:%1").arg(call)});
        EXPECT_TRUE(child.waitForFinished(60000));
        return std::pair(child.exitStatus(), child.readAllStandardOutput());
    };
    const auto reset = [&] {
        QDir(parent).removeRecursively();
        QDir().mkpath(parent);
        makeInstallation(root);
    };
    reset();
    const auto oldInstallation = filesBelow(root);
    const auto [finished, done] = runChild(1000000);
    ASSERT_EQ(finished, QProcess::NormalExit);
    ASSERT_TRUE(done.startsWith("done after ")) << done.toStdString();
    const long calls = done.split(' ').value(2).toLong();
    const auto newInstallation = filesBelow(root);
    ASSERT_EQ(newInstallation.value(QStringLiteral("bin/ostrani")), "new program");
    ASSERT_EQ(newInstallation.value(QStringLiteral("bin/ostrani-install-root")), releaseMarker());
    ASSERT_GT(calls, 5);

    for (long call = 1; call <= calls; ++call) {
        SCOPED_TRACE("killed before call " + std::to_string(call) + " of " + std::to_string(calls));
        reset();
        EXPECT_EQ(runChild(call).first, QProcess::CrashExit);
        UpdateInstallation::sweepAbandoned(root);
        const auto now = filesBelow(root);
        EXPECT_TRUE(now == oldInstallation || now == newInstallation) << QStringList(now.keys()).join(u' ').toStdString();
        EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("app")});
    }
}

} // namespace
