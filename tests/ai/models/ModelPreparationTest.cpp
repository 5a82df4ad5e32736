// The model preparation (scripts/models/prepare.py) on small models it
// generates with the same code as the real ones:
// - the memory rewrites: OpenCV computes the same output from the rewritten
//   graph as from the original, border pixels included, and the rewritten
//   graph no longer holds the tensor the rewrite removes;
// - the erase fill: pixels outside the mask come out as they went in, masked
//   ones take the colour around them;
// - the subject detector's rebuild: chunks checked against their names,
//   half precision widened, one output kept, nodes sorted;
// - the packing: the archives and the catalog it writes pass the program's
//   own catalog rules and install as the program installs a shipped archive.

#include "ai/models/AIModelInstaller.h"
#include "ai/models/AIModelResource.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <cmath>
#include <set>
#include <string>

namespace {

struct RewriteCase
{
    const char *name;
    const char *fixture;
    const char *removedOperator; // present in the original only
    const char *addedOperator;   // present in the rewritten graph only
    int outputScale;
};

void PrintTo(const RewriteCase &rewrite, std::ostream *stream)
{
    *stream << rewrite.name;
}

// Runs prepare.py with `arguments`; true when it succeeded.
::testing::AssertionResult prepare(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(OSTRANI_PREPARE_MODELS_SCRIPT)} + arguments);
    if (!process.waitForFinished(60000))
        return ::testing::AssertionFailure() << "prepare.py did not finish";
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return ::testing::AssertionFailure() << process.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::multiset<std::string> operatorsOf(const QString &path)
{
    const QByteArray bytes = contentsOf(path);
    onnx::ModelProto model;
    EXPECT_TRUE(model.ParseFromArray(bytes.constData(), int(bytes.size()))) << path.toStdString();
    std::multiset<std::string> operators;
    for (const onnx::NodeProto &node : model.graph().node())
        operators.insert(node.op_type());
    return operators;
}

cv::Mat forward(const QString &path, const cv::Mat &input)
{
    cv::dnn::Net net = cv::dnn::readNetFromONNX(path.toStdString());
    net.setInput(input, "image");
    return net.forward("output").clone();
}

class GraphRewrite : public ::testing::TestWithParam<RewriteCase>
{
};

TEST_P(GraphRewrite, GivesTheOriginalsOutputWithoutItsLargeTensor)
{
    const RewriteCase &rewrite = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(prepare({QStringLiteral("fixture"), QString::fromLatin1(rewrite.fixture), folder.path()}));
    const QString original = folder.filePath(QStringLiteral("original.onnx"));
    const QString rewritten = folder.filePath(QStringLiteral("rewritten.onnx"));

    EXPECT_EQ(operatorsOf(original).count(rewrite.removedOperator), 1u);
    EXPECT_EQ(operatorsOf(rewritten).count(rewrite.removedOperator), 0u);
    EXPECT_EQ(operatorsOf(original).count(rewrite.addedOperator), 0u);
    EXPECT_GE(operatorsOf(rewritten).count(rewrite.addedOperator), 1u);

    // Odd sides (7 x 9): every border and corner case of the padding shows.
    const int sizes[] = {1, 3, 7, 9};
    cv::Mat input(4, sizes, CV_32F);
    cv::RNG random(11);
    random.fill(input, cv::RNG::UNIFORM, -1.0, 1.0);
    const cv::Mat expected = forward(original, input);
    const cv::Mat actual = forward(rewritten, input);

    ASSERT_EQ(expected.dims, 4);
    ASSERT_EQ(expected.size[2], 7 * rewrite.outputScale);
    ASSERT_EQ(expected.size[3], 9 * rewrite.outputScale);
    ASSERT_EQ(actual.dims, 4);
    for (int axis = 0; axis < 4; ++axis)
        ASSERT_EQ(actual.size[axis], expected.size[axis]) << "axis " << axis;
    // The outputs vary, so equal outputs say something.
    double lowest = 0, highest = 0;
    cv::minMaxIdx(expected, &lowest, &highest);
    EXPECT_GT(highest - lowest, 0.5);
    const double difference = cv::norm(expected, actual, cv::NORM_INF);
    EXPECT_LE(difference, 1e-4);
}

const RewriteCase rewrites[] = {
    {"UpsamplingThenConvolution", "upsampling", "Resize", "DepthToSpace", 4},
    {"ConcatenationThenPointwiseConvolution", "concatenation", "Concat", "Add", 1},
};

INSTANTIATE_TEST_SUITE_P(ModelPreparation, GraphRewrite, ::testing::ValuesIn(rewrites),
                         [](const ::testing::TestParamInfo<RewriteCase> &info) { return std::string(info.param.name); });

// The erase graph's output for `image` [1,3,S,S] and `mask` [1,1,S,S].
cv::Mat erase(const QString &model, const cv::Mat &image, const cv::Mat &mask)
{
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model.toStdString());
    net.setInput(image, "image");
    net.setInput(mask, "mask");
    return net.forward("output").clone();
}

TEST(EraseFill, KeepsTheUnmaskedPixelsAndFillsFromTheSurroundings)
{
    constexpr int side = 64;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString model = folder.filePath(QStringLiteral("erase.onnx"));
    ASSERT_TRUE(prepare({QStringLiteral("erase"), QString::number(side), model}));

    const int imageSizes[] = {1, 3, side, side}, maskSizes[] = {1, 1, side, side};
    cv::Mat mask(4, maskSizes, CV_32F, cv::Scalar(0));
    cv::Mat maskPlane(side, side, CV_32F, mask.ptr<float>());
    const cv::Rect hole(20, 9, 13, 30); // off the pyramid's cell grid
    maskPlane(hole).setTo(1);

    cv::Mat noise(4, imageSizes, CV_32F);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    const cv::Mat noisy = erase(model, noise, mask);
    ASSERT_EQ(noisy.total(), noise.total());
    for (int c = 0; c < 3; ++c) {
        const cv::Mat in(side, side, CV_32F, const_cast<uchar *>(noise.ptr(0, c)));
        const cv::Mat out(side, side, CV_32F, const_cast<uchar *>(noisy.ptr(0, c)));
        cv::Mat changed = in != out;
        changed(hole).setTo(0);
        EXPECT_EQ(cv::countNonZero(changed), 0) << "channel " << c;
        double lowest = 0, highest = 0;
        cv::minMaxIdx(out(hole), &lowest, &highest);
        EXPECT_GE(lowest, 0.0);
        EXPECT_LE(highest, 1.0);
    }

    // A flat colour around the hole is the colour inside it.
    const float colour[] = {0.2f, 0.55f, 0.9f};
    cv::Mat flat(4, imageSizes, CV_32F);
    for (int c = 0; c < 3; ++c)
        cv::Mat(side, side, CV_32F, flat.ptr(0, c)).setTo(colour[c]);
    const cv::Mat filled = erase(model, flat, mask);
    for (int c = 0; c < 3; ++c) {
        const cv::Mat out(side, side, CV_32F, const_cast<uchar *>(filled.ptr(0, c)));
        EXPECT_LE(cv::norm(out(hole) - colour[c], cv::NORM_INF), 1e-4) << "channel " << c;
    }

    // Nothing known: a finite output (no 0 / 0).
    const cv::Mat everything(4, maskSizes, CV_32F, cv::Scalar(1));
    EXPECT_TRUE(cv::checkRange(erase(model, flat, everything)));
}

TEST(SubjectDetectorRebuild, JoinsCheckedChunksIntoAFloatGraphWithOneOutput)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString chunks = folder.filePath(QStringLiteral("chunks"));
    const QString resources = chunks + QStringLiteral("/resources.json");
    const QString rebuilt = folder.filePath(QStringLiteral("subject.onnx"));
    ASSERT_TRUE(prepare({QStringLiteral("fixture"), QStringLiteral("chunks"), chunks}));
    ASSERT_TRUE(prepare({QStringLiteral("subject"), resources, chunks, rebuilt}));

    const QByteArray bytes = contentsOf(rebuilt);
    onnx::ModelProto model;
    ASSERT_TRUE(model.ParseFromArray(bytes.constData(), int(bytes.size())));
    ASSERT_EQ(model.graph().output_size(), 1);
    EXPECT_EQ(model.graph().output(0).name(), "output");
    for (const onnx::TensorProto &tensor : model.graph().initializer())
        EXPECT_EQ(tensor.data_type(), onnx::TensorProto::FLOAT) << tensor.name();

    // sigmoid(2x + 1), the fixture's function, through OpenCV.
    const int sizes[] = {1, 1, 4, 4};
    cv::Mat input(4, sizes, CV_32F);
    cv::RNG(9).fill(input, cv::RNG::UNIFORM, -2.0, 2.0);
    cv::dnn::Net net = cv::dnn::readNetFromONNX(rebuilt.toStdString());
    net.setInput(input, "input");
    const cv::Mat output = net.forward("output");
    ASSERT_EQ(output.total(), input.total());
    for (size_t i = 0; i < input.total(); ++i) {
        const float x = input.ptr<float>()[i];
        EXPECT_NEAR(output.ptr<float>()[i], 1 / (1 + std::exp(-(2 * x + 1))), 1e-5) << "x = " << x;
    }

    // One changed letter of the graph's description (the model would still
    // read): the chunk no longer matches its name, refused, nothing written.
    bool changed = false;
    for (const QString &name : QDir(chunks).entryList(QDir::Files)) {
        QFile chunk(chunks + u'/' + name);
        ASSERT_TRUE(chunk.open(QIODevice::ReadWrite));
        QByteArray data = chunk.readAll();
        const qsizetype at = data.indexOf("half-precision");
        if (at < 0)
            continue;
        data[at + 3] = 'e';
        chunk.seek(0);
        chunk.write(data);
        changed = true;
        break;
    }
    ASSERT_TRUE(changed);
    const QString refused = folder.filePath(QStringLiteral("refused.onnx"));
    EXPECT_FALSE(prepare({QStringLiteral("subject"), resources, chunks, refused}));
    EXPECT_FALSE(QFile::exists(refused));
}

TEST(ModelPackaging, TheArchivesPassTheCatalogRulesAndInstall)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString graphs = folder.filePath(QStringLiteral("graphs"));
    const QString shipped = folder.filePath(QStringLiteral("shipped"));
    const QString catalog = folder.filePath(QStringLiteral("AIModels.json"));
    ASSERT_TRUE(prepare({QStringLiteral("fixture"), QStringLiteral("concatenation"), graphs}));
    const QStringList package{QStringLiteral("package"), shipped, catalog,
                              QStringLiteral("erase=") + graphs + QStringLiteral("/original.onnx"),
                              QStringLiteral("enhance=") + graphs + QStringLiteral("/rewritten.onnx")};
    ASSERT_TRUE(prepare(package));

    const QList<AIModelResource> entries = AIModelResource::decodeCatalog(contentsOf(catalog));
    ASSERT_EQ(entries.size(), 2);
    AIModelInstaller installer(folder.filePath(QStringLiteral("Models")));
    installer.prepareRoot();
    for (const AIModelResource &entry : entries) {
        SCOPED_TRACE(entry.id.rawValue().toStdString());
        // Where the download looks for a shipped archive.
        const QString archive = shipped + u'/' + entry.id.rawValue() + u'/' + entry.versionFolderName() + QStringLiteral(".zip");
        ASSERT_EQ(QFileInfo(archive).size(), entry.bytes);
        const QString download = folder.filePath(entry.id.rawValue() + QStringLiteral(".zip"));
        ASSERT_TRUE(QFile::copy(archive, download));
        const QString installed = installer.install(entry, download, {});
        const QString graph = graphs + (entry.id == LocalAIModel::erase ? "/original.onnx" : "/rewritten.onnx");
        EXPECT_EQ(operatorsOf(installed + QStringLiteral("/model.onnx")), operatorsOf(graph));
    }

    // The same graphs give the same archives, so the catalog stays put
    // between builds, and no earlier archive is left beside them.
    const QByteArray first = contentsOf(catalog);
    ASSERT_TRUE(prepare(package));
    EXPECT_EQ(contentsOf(catalog), first);
    EXPECT_EQ(QDir(shipped + QStringLiteral("/erase")).entryList(QDir::Files).size(), 1);
}

} // namespace
