/*
 * Tests installing a model archive into a versioned folder and compiling the ONNX model inside a
 * package. The installer tests write a generated archive to disk, install it under a temporary
 * root and then inspect the receipt, the staging folders, the archive and the reported phases. The
 * compiler tests hand compileModel a package holding chosen model bytes and read back what it
 * wrote. They expect a model without half-precision numbers to be kept byte for byte, one with
 * them to be widened to float, and a broken one to be refused with AIModelError.
 */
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

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <sys/stat.h>

namespace {

// The archive lies beside the installer's root and not inside it, so tests can tell what the
// installer wrote from what it was given. Each test starts with a root that prepareRoot has set
// up.
class AIModelInstallerTest : public testing::Test
{
protected:
    QString root() const { return m_folder.filePath("Models"); }
    QString archivePath() const { return m_folder.filePath("download.part"); }

    // The archive is written anew on each call because a successful install deletes it. The phases
    // are cleared too, so they describe the latest install alone.
    QString install(const ModelArchiveFixture &fixture)
    {
        EXPECT_TRUE(fixture.archive.write(archivePath()));
        m_phases.clear();
        return m_installer.install(fixture.entry, archivePath(), [this](AIModelState::Phase phase) { m_phases.append(phase); });
    }

    // Other exception types pass through and fail the test. The kind returned after an unexpected
    // success merely satisfies the return type; the failure has been recorded by then.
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

    // Staging names begin with a dot, so without QDir::Hidden the list would be empty even when
    // folders were left behind.
    QStringList stagingFolders() const
    {
        return QDir(root()).entryList({".install-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The folder is declared before the installer because members are initialised in this order
    // and the installer's path is taken from it.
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
    // Compared as exact bytes: compact JSON with sha256 before version and no line end.
    EXPECT_EQ(receipt.readAll(), QStringLiteral(R"({"sha256":"%1","version":"v1"})").arg(fixture.entry.sha256).toUtf8());
    EXPECT_FALSE(QFile::exists(archivePath()));
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(m_phases, (QList<AIModelState::Phase>{AIModelState::Phase::verifying, AIModelState::Phase::installing}));
    // Looking the model up afterwards must lead to the same path that install returned.
    EXPECT_EQ(m_installer.installedModelPath(fixture.entry), installed);
}

TEST_F(AIModelInstallerTest, AFlippedBitRemovesTheArchive)
{
    ModelArchiveFixture fixture = modelArchive();
    QByteArray bytes = fixture.archive.bytes();
    // XOR with 1 flips the lowest bit of one byte and leaves the length unchanged, so a check of
    // the size alone would not notice. The test writes the file itself because the install helper
    // would write the intact archive.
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
    // An archive that does not match its hash is useless for another try and is deleted. In the
    // next test the bytes match their entry and the archive stays.
    EXPECT_FALSE(QFile::exists(archivePath()));
    EXPECT_FALSE(QFile::exists(m_installer.directory(fixture.entry)));
}

TEST_F(AIModelInstallerTest, ARefusedStructureKeepsTheArchive)
{
    ModelArchiveFixture fixture = modelArchive();
    fixture.archive.entries.append(zipFolder("__MACOSX/"));
    // The entry is made again from the altered archive so that size and hash agree and the install
    // gets as far as checking the structure. With the old entry it would stop at the mismatch.
    fixture.entry = entryFor(fixture.archive, LocalAIModel::erase, "v1");
    EXPECT_EQ(installFailure(fixture), AIModelError::Kind::invalidDownload);
    EXPECT_TRUE(QFile::exists(archivePath()));
}

TEST_F(AIModelInstallerTest, AReceiptOfAnotherVersionIsNotInstalledAndAReinstallReplacesTheFolderWhole)
{
    const ModelArchiveFixture fixture = modelArchive();
    install(fixture);
    const QString folder = m_installer.directory(fixture.entry);
    // A file the installer did not write. If a reinstall merged into the existing folder, it would
    // still be there at the end.
    QFile stray(folder + "/stray");
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();

    AIModelResource otherVersion = fixture.entry;
    otherVersion.version = "v2";
    QFile receipt(folder + "/receipt.json");
    ASSERT_TRUE(receipt.open(QIODevice::WriteOnly));
    receipt.write(QStringLiteral(R"({"sha256":"%1","version":"v2"})").arg(fixture.entry.sha256).toUtf8());
    receipt.close();
    // The folder name and the hash still fit, so the version in the receipt alone decides that
    // this is not the installed entry.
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
    // Truncated to zero bytes, the file still exists, so the lookup has to check more than its
    // presence.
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
    // A zip archive stores each name twice, in a local header before the data and in the central
    // directory at the end. Changing the local name makes the two disagree, and following "../x"
    // would lead out of the folder being unpacked.
    fixture.archive.entries[2].localName = QStringLiteral("../x");
    fixture.entry = entryFor(fixture.archive, LocalAIModel::erase, "v1");
    EXPECT_EQ(installFailure(fixture), AIModelError::Kind::invalidDownload);
    EXPECT_TRUE(stagingFolders().isEmpty());
    QStringList everything;
    QDirIterator it(m_folder.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        everything.append(QDir(m_folder.path()).relativeFilePath(it.next()));
    // The iterator gives no fixed order. After sorting by character code, the upper-case "Models"
    // comes before "download.part". Listing hidden files as well shows that the root is empty and
    // the archive has no new neighbour.
    everything.sort();
    EXPECT_EQ(everything, (QStringList{"Models", "download.part"}));
}

TEST_F(AIModelInstallerTest, AnEntryInflatingPastItsDeclaredSizeIsRefused)
{
    ModelArchiveFixture fixture = modelArchive();
    // The entry claims one byte but unpacks to more, so the limit has to hold while inflating and
    // cannot rest on the header.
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
    // Stands for an install that stopped halfway, with nested folders that need a recursive
    // removal.
    ASSERT_TRUE(QDir().mkpath(root() + "/.install-1234/source/Pkg.mlpackage"));
    m_installer.prepareRoot();
    EXPECT_TRUE(stagingFolders().isEmpty());
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(root()).constData(), &status), 0);
    // The mask drops the file type bits from st_mode. 0700 gives the owner full access and
    // everybody else none.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(AIModelInstallerTest, ACancelledInstallLeavesNothingBehind)
{
    const ModelArchiveFixture fixture = modelArchive();
    ASSERT_TRUE(fixture.archive.write(archivePath()));
    CancellationToken token;
    // Cancelling from the phase callback hits a fixed point: verification is over and installing
    // is about to begin. The archive has passed its check by then and must be kept for another
    // attempt, while staging and target folders must be gone.
    EXPECT_THROW(m_installer.install(fixture.entry, archivePath(), [&](AIModelState::Phase phase) {
        if (phase == AIModelState::Phase::installing)
            token.cancel();
    }, token), CancelledError);
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_FALSE(QFile::exists(m_installer.directory(fixture.entry)));
    EXPECT_TRUE(QFile::exists(archivePath()));
}

// The compiled model of a package holding `model`; compileModel's error
// passes through.
QByteArray compiledBytes(const QByteArray &model)
{
    QTemporaryDir folder;
    QDir().mkpath(folder.filePath("Pkg.mlpackage"));
    QFile source(folder.filePath("Pkg.mlpackage/model.onnx"));
    if (!source.open(QIODevice::WriteOnly))
        return {};
    source.write(model);
    // Closing flushes the bytes, which has to happen before compileModel opens the file by its
    // path. The result is read into memory before the temporary folder is deleted on return.
    source.close();
    compileModel(folder.filePath("Pkg.mlpackage"), folder.filePath("Model.mlmodelc"));
    QFile compiled(folder.filePath("Model.mlmodelc/model.onnx"));
    return compiled.open(QIODevice::ReadOnly) ? compiled.readAll() : QByteArray();
}

TEST(ModelCompiler, WidensHalfPrecisionWeightsToFloat)
{
    const QByteArray bytes = compiledBytes(halfPrecisionModel(1.5f));
    onnx::ModelProto model;
    ASSERT_TRUE(model.ParseFromArray(bytes.constData(), int(bytes.size())));
    ASSERT_EQ(model.graph().initializer_size(), 1);
    const onnx::TensorProto &weight = model.graph().initializer(0);
    EXPECT_EQ(weight.data_type(), onnx::TensorProto::FLOAT);
    // The size is checked before copying so that memcpy cannot read past the string. memcpy is
    // used because the bytes carry no promise of alignment for a float.
    ASSERT_EQ(weight.raw_data().size(), sizeof(float));
    float value = 0;
    std::memcpy(&value, weight.raw_data().data(), sizeof value);
    EXPECT_EQ(value, 1.5f);
}

// A model in the form a case needs, from the half-precision fixture.
struct CompilerCase
{
    const char *name;
    std::function<QByteArray()> model;
    // keptAsIs asks for identical bytes, widened for a model that parses and holds no
    // half-precision number, and refused for an AIModelError.
    enum Outcome { keptAsIs, widened, refused } outcome;
};

onnx::ModelProto fixtureModel()
{
    onnx::ModelProto model;
    const QByteArray bytes = halfPrecisionModel(1.5f);
    model.ParseFromArray(bytes.constData(), int(bytes.size()));
    return model;
}

QByteArray serialized(const onnx::ModelProto &model)
{
    return QByteArray::fromStdString(model.SerializeAsString());
}

// Type and bytes are replaced together, since a FLOAT tensor needs four bytes per value where the
// half had two. Cases built on this model hold no half-precision number except the one they add.
onnx::ModelProto floatModel()
{
    onnx::ModelProto model = fixtureModel();
    onnx::TensorProto *w = model.mutable_graph()->mutable_initializer(0);
    w->set_data_type(onnx::TensorProto::FLOAT);
    const float value = 1.5f;
    w->set_raw_data(std::string(reinterpret_cast<const char *>(&value), sizeof value));
    return model;
}

// Looks at initializers, tensor attributes, the target type of Cast nodes and, by calling itself,
// the graphs inside attributes. The types of graph inputs are not covered here; a later test
// checks those.
bool hasHalfPrecision(const onnx::GraphProto &graph)
{
    for (const onnx::TensorProto &tensor : graph.initializer())
        if (tensor.data_type() == onnx::TensorProto::FLOAT16)
            return true;
    for (const onnx::NodeProto &node : graph.node())
        for (const onnx::AttributeProto &attribute : node.attribute())
            if ((attribute.has_t() && attribute.t().data_type() == onnx::TensorProto::FLOAT16)
                || (node.op_type() == "Cast" && attribute.i() == onnx::TensorProto::FLOAT16)
                || (attribute.has_g() && hasHalfPrecision(attribute.g())))
                return true;
    return false;
}

const CompilerCase compilerCases[] = {
    {"FloatWeightsInAnyFieldOrder",
     [] {
         // The version last, where a rewrite would not keep it.
         onnx::ModelProto model = floatModel();
         model.clear_ir_version();
         QByteArray bytes = serialized(model);
         // 0x08 is the protobuf tag for field 1 as a varint (1 << 3 | 0), and 7 is its value.
         // Parsers accept fields in any order, but a serialiser would write this one first, so
         // equal bytes show that the model was not written anew.
         bytes.append(char(0x08)).append(char(7));
         return bytes;
     },
     CompilerCase::keptAsIs},
    {"HalfPrecisionInitializer", [] { return halfPrecisionModel(1.5f); }, CompilerCase::widened},
    {"CastToHalfPrecision",
     [] {
         // The weights are already float, so the Cast target is the one trace of half precision.
         // Checking initializers alone would miss it.
         onnx::ModelProto model = floatModel();
         onnx::NodeProto *cast = model.mutable_graph()->add_node();
         cast->set_op_type("Cast");
         onnx::AttributeProto *to = cast->add_attribute();
         to->set_name("to");
         to->set_i(onnx::TensorProto::FLOAT16);
         return serialized(model);
     },
     CompilerCase::widened},
    {"HalfPrecisionConstantInASubgraph",
     [] {
         // The half-precision tensor sits in a Constant node inside the branch of an If node, so
         // it is found only by descending into attribute graphs.
         onnx::ModelProto model = floatModel();
         onnx::GraphProto branch;
         onnx::NodeProto *constant = branch.add_node();
         constant->set_op_type("Constant");
         *constant->add_attribute()->mutable_t() = fixtureModel().graph().initializer(0);
         onnx::NodeProto *choice = model.mutable_graph()->add_node();
         choice->set_op_type("If");
         onnx::AttributeProto *then = choice->add_attribute();
         then->set_name("then_branch");
         *then->mutable_g() = branch;
         return serialized(model);
     },
     CompilerCase::widened},
    {"NoOutputs",
     [] {
         onnx::ModelProto model = floatModel();
         // The model still parses; what gets it refused is that it has no result to offer.
         model.mutable_graph()->clear_output();
         return serialized(model);
     },
     CompilerCase::refused},
    {"CutShort", [] { return serialized(floatModel()).chopped(3); }, CompilerCase::refused},
    {"WeightsLongerThanTheFile",
     [] {
         // An initializer whose length runs past the end of its graph.
         QByteArray bytes = serialized(floatModel());
         // 0x4a is the tag of field 9 with a length (9 << 3 | 2) and 0x04 is that length.
         // Replacing it with 0x7f claims 127 bytes where four follow.
         const qsizetype weights = bytes.indexOf(QByteArray::fromHex("4a04")); // raw_data, 4 bytes
         return weights < 0 ? QByteArray() : bytes.replace(weights, 2, QByteArray::fromHex("4a7f"));
     },
     CompilerCase::refused},
    {"NotAModel", [] { return QByteArray("PK\x03\x04 not a model"); }, CompilerCase::refused},
    {"Empty", [] { return QByteArray(); }, CompilerCase::refused},
};

class ModelCompilerCases : public testing::TestWithParam<CompilerCase>
{
};

TEST_P(ModelCompilerCases, KeepsWidensOrRefuses)
{
    const QByteArray bytes = GetParam().model();
    if (GetParam().outcome == CompilerCase::refused) {
        // The compiler runs within compiledBytes, which lets its error through, so the exception
        // seen here is compileModel's own.
        EXPECT_THROW(compiledBytes(bytes), AIModelError);
        return;
    }
    const QByteArray result = compiledBytes(bytes);
    if (GetParam().outcome == CompilerCase::keptAsIs) {
        EXPECT_EQ(result, bytes);
        return;
    }
    onnx::ModelProto model;
    ASSERT_TRUE(model.ParseFromArray(result.constData(), int(result.size())));
    EXPECT_FALSE(hasHalfPrecision(model.graph()));
}

// These case names are already plain letters, so they can serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(Models, ModelCompilerCases, testing::ValuesIn(compilerCases),
                         [](const testing::TestParamInfo<CompilerCase> &info) { return std::string(info.param.name); });

// Every half-precision number by the textbook formula.
float halfByFormula(uint16_t bits)
{
    const int sign = bits >> 15 ? -1 : 1;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    // The highest exponent is reserved: mantissa 0 means infinity, anything else is not a number.
    if (exponent == 31)
        return mantissa ? std::numeric_limits<float>::quiet_NaN() : sign * std::numeric_limits<float>::infinity();
    // Exponent 0 drops the implied leading 1. The smallest value, bits 0x0001, is 1/1024 * 2^-14 =
    // 2^-24. Zero comes out here too, and multiplying by the sign keeps -0.0 distinct from 0.0.
    if (exponent == 0)
        return float(sign * std::ldexp(mantissa / 1024.0, -14));
    return float(sign * std::ldexp(1.0 + mantissa / 1024.0, exponent - 15));
}

TEST(ModelCompiler, WidensEveryHalfPrecisionValueAndTheTypesThatDescribeIt)
{
    onnx::ModelProto model = fixtureModel();
    onnx::GraphProto *graph = model.mutable_graph();
    // All 65,536 bit patterns in order, low byte first as ONNX lays out raw data, so the position
    // of a value is also its bits.
    std::string everyHalf;
    for (uint32_t bits = 0; bits <= 0xFFFF; ++bits)
        everyHalf += {char(bits & 0xFF), char(bits >> 8)};
    graph->mutable_initializer(0)->set_raw_data(everyHalf);
    onnx::TensorProto *listed = graph->add_initializer();
    listed->set_name("listed");
    listed->set_data_type(onnx::TensorProto::FLOAT16);
    // ONNX may also store halves as bit patterns in int32_data. These are 1.0, -2.0 and the
    // smallest subnormal, 2^-24.
    for (const int32_t bits : {0x3C00, 0xC000, 0x0001})
        listed->add_int32_data(bits);
    // An older model lists its initializers among the inputs, typed alike.
    onnx::ValueInfoProto *input = graph->add_input();
    input->set_name("listed");
    input->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT16);
    onnx::ValueInfoProto *other = graph->add_input();
    other->set_name("half-input");
    other->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT16);

    const QByteArray bytes = compiledBytes(serialized(model));
    onnx::ModelProto result;
    ASSERT_TRUE(result.ParseFromArray(bytes.constData(), int(bytes.size())));

    const onnx::TensorProto &widened = result.graph().initializer(0);
    EXPECT_EQ(widened.data_type(), onnx::TensorProto::FLOAT);
    ASSERT_EQ(widened.raw_data().size(), 65536 * sizeof(float));
    int wrong = 0;
    for (uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        float value = 0;
        std::memcpy(&value, widened.raw_data().data() + 4 * bits, sizeof value);
        const float expected = halfByFormula(uint16_t(bits));
        // NaN equals nothing, itself included, so it needs its own test. The sign bit is compared
        // separately because -0.0 == 0.0 is true. Counting gives one message at the end instead of
        // up to 65,536.
        wrong += std::isnan(expected) ? !std::isnan(value) : value != expected || std::signbit(value) != std::signbit(expected);
    }
    EXPECT_EQ(wrong, 0);

    const onnx::TensorProto &fromIntegers = result.graph().initializer(1);
    EXPECT_EQ(fromIntegers.data_type(), onnx::TensorProto::FLOAT);
    // The values move from int32_data to raw_data. A tensor must hold its data in a single field,
    // so the old one has to be empty.
    EXPECT_EQ(fromIntegers.int32_data_size(), 0);
    ASSERT_EQ(fromIntegers.raw_data().size(), 3 * sizeof(float));
    float values[3];
    std::memcpy(values, fromIntegers.raw_data().data(), sizeof values);
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], -2.0f);
    EXPECT_EQ(values[2], halfByFormula(1));

    // The input that describes an initializer widens with it; a real input
    // keeps the type the caller must feed.
    EXPECT_EQ(result.graph().input(1).type().tensor_type().elem_type(), onnx::TensorProto::FLOAT);
    EXPECT_EQ(result.graph().input(2).type().tensor_type().elem_type(), onnx::TensorProto::FLOAT16);
    // Input 0 comes from the fixture, and the two added above follow it as 1 and 2.
    EXPECT_EQ(result.graph().input(0).type().tensor_type().elem_type(), onnx::TensorProto::FLOAT);
}

TEST(ModelCompiler, RefusesAMissingPackage)
{
    QTemporaryDir folder;
    // Nothing creates the package folder here, so the missing source must surface as an
    // AIModelError like the other refusals.
    EXPECT_THROW(compileModel(folder.filePath("Missing.mlpackage"), folder.filePath("Model.mlmodelc")), AIModelError);
}

} // namespace
