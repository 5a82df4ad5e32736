// The memory rewrites of the model preparation (scripts/models/rewrites.py),
// on small models that scripts/models/prepare.py generates with the same
// code: OpenCV must compute the same output from the rewritten graph as from
// the original, border pixels included, and the rewritten graph must no
// longer hold the tensor the rewrite removes.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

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

std::multiset<std::string> operatorsOf(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = file.readAll();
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
    QProcess prepare;
    prepare.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(OSTRANI_PREPARE_MODELS_SCRIPT), QStringLiteral("fixture"),
                   QString::fromLatin1(rewrite.fixture), folder.path()});
    ASSERT_TRUE(prepare.waitForFinished(60000));
    ASSERT_EQ(prepare.exitCode(), 0) << prepare.readAllStandardError().toStdString();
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

} // namespace
