/*
 * Runs OnnxNetwork on small generated graphs and checks the signature it reports, the values it
 * computes and the errors it throws. The expected numbers follow from the graphs in TestModels, so
 * a change to a graph there can require new numbers here.
 */
#include "TestModels.h"

#include "ai/models/OnnxNetwork.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Calls `value` with the flat index over all dimensions, channel planes one after another: in {1,
// 3, 2, 2}, index 4 is the first pixel of plane 1.
cv::Mat blob(std::vector<int> shape, float (*value)(int index))
{
    cv::Mat mat(int(shape.size()), shape.data(), CV_32F);
    auto *data = mat.ptr<float>();
    for (size_t i = 0; i < mat.total(); ++i)
        data[i] = value(int(i));
    return mat;
}

TEST(OnnxNetwork, ReadsTheDeclaredSignature)
{
    TestModels::UpscalerOptions options;
    options.outputType = TestModels::float16;
    // Gives the input's height and width names instead of numbers; the network reports them as -1,
    // and such an input does not count as a fixed image.
    options.dynamicSize = true;
    OnnxNetwork network(TestModels::nearestUpscaler(options));
    ASSERT_EQ(network.inputs().size(), 1u); // the initializers are not inputs
    EXPECT_EQ(network.inputs()[0].name, "x");
    EXPECT_EQ(network.inputs()[0].elementType, OnnxNetwork::Tensor::float32);
    EXPECT_EQ(network.inputs()[0].dims, (std::vector<int64_t>{1, 3, -1, -1}));
    EXPECT_FALSE(network.inputs()[0].isImage(3));
    ASSERT_EQ(network.outputs().size(), 1u);
    EXPECT_EQ(network.outputs()[0].elementType, OnnxNetwork::Tensor::float16);
    EXPECT_TRUE(network.outputs()[0].hasShape({1, 3, 2088, 2088}));
    EXPECT_NE(network.output("y"), nullptr);
    EXPECT_EQ(network.input("y"), nullptr);
}

TEST(OnnxNetwork, RunsNamedInputsAndOutputs)
{
    OnnxNetwork network(TestModels::redFill(2, 3));
    // The index modulo 6 gives the three planes the same values, 0 to 0.5. The mask below covers
    // only pixel 4, which is row 1, column 1.
    const cv::Mat image = blob({1, 3, 2, 3}, [](int i) { return 0.1f * float(i % 6); });
    const cv::Mat mask = blob({1, 1, 2, 3}, [](int i) { return i == 4 ? 1.0f : 0.0f; });
    // Passes the mask first although the graph declares the image first, so the inputs have to be
    // matched by name.
    const std::vector<cv::Mat> results = network.run({{"mask", mask}, {"image", image}}, {"output"});
    ASSERT_EQ(results.size(), 1u);
    const cv::Mat &output = results[0];
    ASSERT_EQ(output.dims, 4);
    ASSERT_EQ(output.size[1], 3);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 6; ++i) {
            // The covered pixel turns pure red, 1 in plane 0 and 0 in the others; the rest keep
            // the image's value.
            const float expected = i == 4 ? (c == 0 ? 1.0f : 0.0f) : 0.1f * float(i);
            EXPECT_NEAR(output.ptr<float>(0, c)[i], expected, 1e-6) << c << ' ' << i;
        }
    }
}

TEST(OnnxNetwork, UpscalesAndPassesNotANumberOn)
{
    TestModels::UpscalerOptions options;
    options.inputDims = {1, 3, 2, 2};
    options.outputDims = {1, 3, 8, 8};
    const cv::Mat input = blob({1, 3, 2, 2}, [](int i) { return float(i); });
    OnnxNetwork plain(TestModels::nearestUpscaler(options));
    const cv::Mat up = plain.run({{"x", input}}, {"y"})[0];
    ASSERT_EQ(up.size[2], 8);
    EXPECT_EQ(up.ptr<float>(0, 1)[8 * 5 + 6], 4.0f + 2 * 1 + 1); // plane 1, row 5 → 1, column 6 → 1

    // Same shapes, but the graph ends in 0 / 0. The run has to hand the result back rather than
    // throw.
    options.notANumber = true;
    OnnxNetwork broken(TestModels::nearestUpscaler(options));
    const cv::Mat nan = broken.run({{"x", input}}, {"y"})[0];
    EXPECT_TRUE(std::isnan(nan.ptr<float>(0, 0)[0]));
}

// Covers both constructors, the one taking model bytes and the one taking a path.
TEST(OnnxNetwork, RefusesWhatItCannotRead)
{
    EXPECT_THROW(OnnxNetwork(QByteArray("not a model")), ModelLoadError);
    EXPECT_THROW(OnnxNetwork(QStringLiteral("/nonexistent/model.onnx")), ModelLoadError);
}

} // namespace
