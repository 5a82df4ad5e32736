/*
 * Generates small ONNX models whose results can be worked out by hand, to stand in for upscaling,
 * erasing and subject detection networks. Each public builder fills a Graph with inputs,
 * constants, nodes and outputs, then returns the serialized bytes; write puts such bytes on disk.
 * Tensors are connected by name alone, so a name has to be spelled the same where it is produced
 * and where it is used, and nodes are added in the order they depend on each other.
 */
#include "TestModels.h"

#include <QFile>

#include <onnx/onnx_pb.h>

#include <cstring>
#include <string>

namespace TestModels {
namespace {

// Builds one graph node by node.
class Graph
{
public:
    Graph()
    {
        m_model.set_ir_version(7);
        m_model.add_opset_import()->set_version(13);
        m_model.mutable_graph()->set_name("test");
    }

    // With `named`, the dimensions from the third on become the symbols "height" and "width" and
    // their numbers in `dims` are ignored: {1, 3, 64, 64} is declared as {1, 3, height, width}.
    void value(onnx::ValueInfoProto *value, const std::string &name, int type, const std::vector<int64_t> &dims,
               bool named = false)
    {
        value->set_name(name);
        auto *tensor = value->mutable_type()->mutable_tensor_type();
        tensor->set_elem_type(type);
        auto *shape = tensor->mutable_shape();
        for (size_t i = 0; i < dims.size(); ++i) {
            if (named && i >= 2)
                shape->add_dim()->set_dim_param(i == 2 ? "height" : "width");
            else
                shape->add_dim()->set_dim_value(dims[i]);
        }
    }
    void input(const std::string &name, const std::vector<int64_t> &dims, bool named = false)
    {
        value(m_model.mutable_graph()->add_input(), name, float32, dims, named);
    }
    void output(const std::string &name, const std::vector<int64_t> &dims, int type = float32)
    {
        value(m_model.mutable_graph()->add_output(), name, type, dims);
    }
    // The number of values has to equal the product of `dims`. The dims {0} with no values make a
    // valid empty tensor.
    void constant(const std::string &name, const std::vector<int64_t> &dims, const std::vector<float> &values)
    {
        onnx::TensorProto *tensor = m_model.mutable_graph()->add_initializer();
        tensor->set_name(name);
        tensor->set_data_type(float32);
        for (int64_t dim : dims)
            tensor->add_dims(dim);
        std::string raw(values.size() * sizeof(float), '\0');
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!values.empty())
            std::memcpy(raw.data(), values.data(), raw.size());
        tensor->set_raw_data(raw);
    }
    // The model owns the returned node; callers use the pointer only to add attributes.
    onnx::NodeProto *node(const std::string &type, const std::vector<std::string> &inputs, const std::string &output)
    {
        onnx::NodeProto *node = m_model.mutable_graph()->add_node();
        node->set_op_type(type);
        for (const std::string &input : inputs)
            node->add_input(input);
        node->add_output(output);
        return node;
    }
    static void attribute(onnx::NodeProto *node, const std::string &name, const std::string &text)
    {
        onnx::AttributeProto *attribute = node->add_attribute();
        attribute->set_name(name);
        attribute->set_type(onnx::AttributeProto::STRING);
        attribute->set_s(text);
    }
    // A 1 × 1 convolution from `in` channels to `out` channels.
    void pointwise(const std::string &input, const std::string &output, int64_t in, int64_t out,
                   const std::vector<float> &weights, const std::vector<float> &bias)
    {
        // Weights are laid out output channel first, so {1, 0, 0} from 1 to 3 channels sends the
        // input to channel 0 only. Both constants take their names from `output`, so distinct
        // outputs keep them from clashing.
        constant(output + "_w", {out, in, 1, 1}, weights);
        constant(output + "_b", {out}, bias);
        onnx::NodeProto *conv = node("Conv", {input, output + "_w", output + "_b"}, output);
        onnx::AttributeProto *kernel = conv->add_attribute();
        kernel->set_name("kernel_shape");
        kernel->set_type(onnx::AttributeProto::INTS);
        kernel->add_ints(1);
        kernel->add_ints(1);
    }
    QByteArray bytes() const
    {
        std::string bytes;
        m_model.SerializeToString(&bytes);
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }

private:
    onnx::ModelProto m_model;
};

} // namespace

// Enlarges height and width 4 times by repeating pixels. The output dimensions and type are only
// declared, not derived from the input, so a graph that is to be run needs matching options, such
// as 2 × 2 in and 8 × 8 out.
QByteArray nearestUpscaler(const UpscalerOptions &options)
{
    Graph graph;
    graph.input("x", options.inputDims, options.dynamicSize);
    graph.constant("scales", {4}, {1, 1, 4, 4});
    // Resize takes its inputs by position; the empty region only holds the place before the
    // scales.
    graph.constant("roi", {0}, {});
    onnx::NodeProto *resize = graph.node("Resize", {"x", "roi", "scales"}, options.notANumber ? "up" : "y");
    // Together these three settings make output pixel i read input pixel floor(i / 4), so pixel 6
    // reads pixel 1. Another coordinate or rounding mode would shift the blocks.
    Graph::attribute(resize, "mode", "nearest");
    Graph::attribute(resize, "coordinate_transformation_mode", "asymmetric");
    Graph::attribute(resize, "nearest_mode", "floor");
    if (options.notANumber) {
        // Multiplying finite values by zero and dividing the result by itself gives 0 / 0, so
        // every output element is NaN.
        graph.constant("zero", {1}, {0.0f});
        graph.node("Mul", {"up", "zero"}, "nothing");
        graph.node("Div", {"nothing", "nothing"}, "y");
    }
    graph.output("y", options.outputDims, options.outputType);
    if (options.twoOutputs) {
        graph.node("Relu", {"y"}, "z");
        graph.output("z", options.outputDims, options.outputType);
    }
    return graph.bytes();
}

// Paints the masked pixels red. A mask size of 0 stands for the image's own size.
QByteArray redFill(int64_t height, int64_t width, int64_t maskHeight, int64_t maskWidth)
{
    Graph graph;
    graph.input("image", {1, 3, height, width});
    graph.input("mask", {1, 1, maskHeight ? maskHeight : height, maskWidth ? maskWidth : width});
    if ((maskHeight && maskHeight != height) || (maskWidth && maskWidth != width)) {
        // The mask cannot meet the image: it only feeds an output of its own.
        graph.node("Relu", {"image"}, "output");
        graph.node("Relu", {"mask"}, "mask_out");
        graph.output("output", {1, 3, height, width});
        graph.output("mask_out", {1, 1, maskHeight, maskWidth});
        return graph.bytes();
    }
    // Repeats the mask over three channels, then computes image - image × mask + red × mask. For a
    // pixel of 0.4 in each channel, mask 1 gives (1, 0, 0), mask 0 leaves 0.4, and mask 0.5 gives
    // (0.7, 0.2, 0.2).
    graph.pointwise("mask", "mask3", 1, 3, {1, 1, 1}, {0, 0, 0});
    graph.pointwise("mask", "red", 1, 3, {1, 0, 0}, {0, 0, 0});
    graph.node("Mul", {"image", "mask3"}, "covered");
    graph.node("Sub", {"image", "covered"}, "kept");
    graph.node("Add", {"kept", "red"}, "output");
    graph.output("output", {1, 3, height, width});
    return graph.bytes();
}

// Gives each pixel sigmoid(k × (0.5 - luminance)), luminance running from 0 to 1. Dark pixels
// score above 0.5 and bright ones below, and a larger k sharpens the step: with k = 10, black
// gives sigmoid(5), about 0.993.
QByteArray darkSubjectDetector(float k)
{
    // The input holds x = (v − 128) / 256, so v / 255 = (256·x + 128) / 255.
    constexpr float toUnit = 256.0f / 255.0f;
    const float offset = 128.0f / 255.0f;
    Graph graph;
    graph.input("input", {1, 3, 1024, 1024});
    // The three luminance weights add up to 1, so the shift of 128 / 255 is needed once, in the
    // bias. For black, x = -0.5 adds k × 128 / 255, and the bias k × (0.5 - 128 / 255) brings the
    // sum to 0.5 × k.
    graph.pointwise("input", "logit", 3, 1, {-k * 0.299f * toUnit, -k * 0.587f * toUnit, -k * 0.114f * toUnit},
                    {k * (0.5f - offset)});
    graph.node("Sigmoid", {"logit"}, "output");
    graph.output("output", {1, 1, 1024, 1024});
    return graph.bytes();
}

// Replaces an existing file. False when the file cannot be opened, as in a folder that does not
// exist, or when fewer bytes were taken than given.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace TestModels
