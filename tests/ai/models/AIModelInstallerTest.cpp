#include "ModelFixtures.h"

#include "ai/models/AIModelError.h"
#include "ai/models/AIModelInstaller.h"
#include "ai/models/ModelCompiler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <onnx/onnx_pb.h>

#include <sys/stat.h>

namespace {

class AIModelInstallerTest : public testing::Test
{
protected:
    QString root() const { return m_folder.filePath("Models"); }
    QString archivePath() const { return m_folder.filePath("download.part"); }

    QString install(const ModelArchiveFixture &fixture)
    {
        EXPECT_TRUE(fixture.archive.write(archivePath()));
        m_phases.clear();
        return m_installer.install(fixture.entry, archivePath(), [this](AIModelState::Phase phase) { m_phases.append(phase); });
    }

    AIModelError::Kind installFailure(const ModelArchiveFixture &fixture)
    {
        try {
            install(fixture);
        } catch (const AIModelError &error) {
            return error.kind();
        }
        ADD_FAILURE() << "installed";
        return AIModelError::Kind::unavailable;
    }

    QStringList stagingFolders() const
    {
        return QDir(root()).entryList({".install-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_folder;
    AIModelInstaller m_installer{m_folder.filePath("Models")};
    QList<AIModelState::Phase> m_phases;
    void SetUp() override { m_installer.prepareRoot(); }
};

TEST_F(AIModelInstallerTest, InstallsAValidArchiveUnderItsVersion)
{
    const ModelArchiveFixture fixture = modelArchive();
    const QString installed = install(fixture);

    const QString folder = root() + "/erase/v1-" + fixture.entry.sha256.left(16);
    EXPECT_EQ(installed, folder + "/Model.mlmodelc");
    EXPECT_GT(QFileInfo(installed + "/model.onnx").size(), 0);
    QFile receipt(folder + "/receipt.json");
    ASSERT_TRUE(receipt.open(QIODevice::ReadOnly));
    EXPECT_EQ(receipt.readAll(), QStringLiteral(R"({"sha256":"%1","version":"v1"})").arg(fixture.entry.sha256).toUtf8());
    EXPECT_FALSE(QFile::exists(archivePath()));
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(m_phases, (QList<AIModelState::Phase>{AIModelState::Phase::verifying, AIModelState::Phase::installing}));
    EXPECT_EQ(m_installer.installedModelPath(fixture.entry), installed);
}

TEST_F(AIModelInstallerTest, AFlippedBitRemovesTheArchive)
{
    ModelArchiveFixture fixture = modelArchive();
    QByteArray bytes = fixture.archive.bytes();
    bytes[40] = char(bytes[40] ^ 0x01);
    QFile file(archivePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    try {
        m_installer.install(fixture.entry, archivePath(), {});
        ADD_FAILURE() << "installed";
    } catch (const AIModelError &error) {
        EXPECT_EQ(error, AIModelError::invalidDownload());
    }
    EXPECT_FALSE(QFile::exists(archivePath()));
    EXPECT_FALSE(QFile::exists(m_installer.directory(fixture.entry)));
}

TEST_F(AIModelInstallerTest, ARefusedStructureKeepsTheArchive)
{
    ModelArchiveFixture fixture = modelArchive();
    fixture.archive.entries.append(zipFolder("__MACOSX/"));
    fixture.entry = entryFor(fixture.archive, LocalAIModel::erase, "v1");
    EXPECT_EQ(installFailure(fixture), AIModelError::Kind::invalidDownload);
    EXPECT_TRUE(QFile::exists(archivePath()));
}

TEST_F(AIModelInstallerTest, AReceiptOfAnotherVersionIsNotInstalledAndAReinstallReplacesTheFolderWhole)
{
    const ModelArchiveFixture fixture = modelArchive();
    install(fixture);
    const QString folder = m_installer.directory(fixture.entry);
    QFile stray(folder + "/stray");
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();

    AIModelResource otherVersion = fixture.entry;
    otherVersion.version = "v2";
    QFile receipt(folder + "/receipt.json");
    ASSERT_TRUE(receipt.open(QIODevice::WriteOnly));
    receipt.write(QStringLiteral(R"({"sha256":"%1","version":"v2"})").arg(fixture.entry.sha256).toUtf8());
    receipt.close();
    EXPECT_FALSE(m_installer.installedModelPath(fixture.entry));

    install(fixture);
    EXPECT_TRUE(m_installer.installedModelPath(fixture.entry));
    EXPECT_FALSE(QFile::exists(folder + "/stray"));
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(AIModelInstallerTest, AnEmptyModelFileIsNotInstalled)
{
    const ModelArchiveFixture fixture = modelArchive();
    const QString installed = install(fixture);
    QFile model(installed + "/model.onnx");
    ASSERT_TRUE(model.open(QIODevice::WriteOnly | QIODevice::Truncate));
    model.close();
    EXPECT_FALSE(m_installer.installedModelPath(fixture.entry));

    // A package whose model is empty never installs.
    EXPECT_EQ(installFailure(modelArchive(LocalAIModel::erase, "v1", QByteArray())), AIModelError::Kind::invalidModel);
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(AIModelInstallerTest, LocalHeadersLeavingThePackageWriteNothingOutsideStaging)
{
    ModelArchiveFixture fixture = modelArchive();
    fixture.archive.entries[2].localName = QStringLiteral("../x");
    fixture.entry = entryFor(fixture.archive, LocalAIModel::erase, "v1");
    EXPECT_EQ(installFailure(fixture), AIModelError::Kind::invalidDownload);
    EXPECT_TRUE(stagingFolders().isEmpty());
    QStringList everything;
    QDirIterator it(m_folder.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        everything.append(QDir(m_folder.path()).relativeFilePath(it.next()));
    everything.sort();
    EXPECT_EQ(everything, (QStringList{"Models", "download.part"}));
}

TEST_F(AIModelInstallerTest, AnEntryInflatingPastItsDeclaredSizeIsRefused)
{
    ModelArchiveFixture fixture = modelArchive();
    fixture.archive.entries[2].declaredSize = 1;
    fixture.entry = entryFor(fixture.archive, LocalAIModel::erase, "v1");
    EXPECT_EQ(installFailure(fixture), AIModelError::Kind::invalidDownload);
    EXPECT_FALSE(QFile::exists(m_installer.directory(fixture.entry)));
}

TEST_F(AIModelInstallerTest, TwoVersionsInstallSideBySide)
{
    const QString first = install(modelArchive(LocalAIModel::enhance, "v1"));
    const QString second = install(modelArchive(LocalAIModel::enhance, "v2"));
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_TRUE(QFile::exists(second));
}

TEST_F(AIModelInstallerTest, PrepareRootRemovesStagingFoldersLeftByACrash)
{
    ASSERT_TRUE(QDir().mkpath(root() + "/.install-1234/source/Pkg.mlpackage"));
    m_installer.prepareRoot();
    EXPECT_TRUE(stagingFolders().isEmpty());
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(root()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(AIModelInstallerTest, ACancelledInstallLeavesNothingBehind)
{
    const ModelArchiveFixture fixture = modelArchive();
    ASSERT_TRUE(fixture.archive.write(archivePath()));
    CancellationToken token;
    EXPECT_THROW(m_installer.install(fixture.entry, archivePath(), [&](AIModelState::Phase phase) {
        if (phase == AIModelState::Phase::installing)
            token.cancel();
    }, token), CancelledError);
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_FALSE(QFile::exists(m_installer.directory(fixture.entry)));
    EXPECT_TRUE(QFile::exists(archivePath()));
}

TEST(ModelCompiler, WidensHalfPrecisionWeightsToFloat)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir().mkpath(folder.filePath("Pkg.mlpackage")));
    QFile source(folder.filePath("Pkg.mlpackage/model.onnx"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(halfPrecisionModel(1.5f));
    source.close();

    compileModel(folder.filePath("Pkg.mlpackage"), folder.filePath("Model.mlmodelc"));
    QFile compiled(folder.filePath("Model.mlmodelc/model.onnx"));
    ASSERT_TRUE(compiled.open(QIODevice::ReadOnly));
    const QByteArray bytes = compiled.readAll();
    onnx::ModelProto model;
    ASSERT_TRUE(model.ParseFromArray(bytes.constData(), int(bytes.size())));
    ASSERT_EQ(model.graph().initializer_size(), 1);
    const onnx::TensorProto &weight = model.graph().initializer(0);
    EXPECT_EQ(weight.data_type(), onnx::TensorProto::FLOAT);
    ASSERT_EQ(weight.raw_data().size(), sizeof(float));
    float value = 0;
    std::memcpy(&value, weight.raw_data().data(), sizeof value);
    EXPECT_EQ(value, 1.5f);
}

TEST(ModelCompiler, RefusesAGraphWithoutOutputs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir().mkpath(folder.filePath("Pkg.mlpackage")));
    onnx::ModelProto model;
    model.mutable_graph()->add_input()->set_name("x");
    QFile source(folder.filePath("Pkg.mlpackage/model.onnx"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(QByteArray::fromStdString(model.SerializeAsString()));
    source.close();
    EXPECT_THROW(compileModel(folder.filePath("Pkg.mlpackage"), folder.filePath("Model.mlmodelc")), AIModelError);
    EXPECT_THROW(compileModel(folder.filePath("Missing.mlpackage"), folder.filePath("Model.mlmodelc")), AIModelError);
}

} // namespace
