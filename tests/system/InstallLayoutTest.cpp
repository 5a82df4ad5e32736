#include "system/InstallLayout.h"

#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

void writeMarker(const QString &root, const QByteArray &content)
{
    QFile marker(root + QStringLiteral("/bin/ostrani-install-root"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(content);
}

TEST(InstallLayout, MarkerNamingTheRootMakesASelfContainedInstallation)
{
    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath() + QStringLiteral("/app");
    makeInstallation(root);
    const QString executable = root + QStringLiteral("/bin/ostrani");

    EXPECT_FALSE(InstallLayout::detect(executable).isSelfContained()) << "no marker";

    writeMarker(root, "..\n");
    const InstallLayout relative = InstallLayout::detect(executable);
    EXPECT_EQ(relative.root, root);
    EXPECT_EQ(relative.executablePath, QStringLiteral("bin/ostrani"));

    writeMarker(root, root.toUtf8());
    EXPECT_EQ(InstallLayout::detect(executable).root, root);

    for (const QByteArray &elsewhere : {QByteArray("/"), QByteArray("../../elsewhere"), QByteArray("share"),
                                        QByteArray("")}) {
        writeMarker(root, elsewhere);
        EXPECT_FALSE(InstallLayout::detect(executable).isSelfContained()) << elsewhere.constData();
    }
}

TEST(InstallLayout, ExecutableTheUserCannotWriteBelongsToThePackageManager)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may write anything";
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("app"));
    makeInstallation(root);
    writeMarker(root, "..");
    QFile::setPermissions(root + QStringLiteral("/bin/ostrani"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(InstallLayout::detect(root + QStringLiteral("/bin/ostrani")).isSelfContained());
}

} // namespace
