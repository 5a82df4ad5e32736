/*
 * Loads an ONNX model and runs it on the CPU through OpenCV. The bytes are parsed twice: once with
 * the ONNX message classes, to record which inputs and outputs the graph declares, and once by
 * OpenCV, to build the network that runs. Both constructors end in the same loading step, and runs
 * then set inputs on that one network before reading its outputs.
 */
#include "ai/models/OnnxNetwork.h"

#include "ai/models/ModelPixels.h"

#include <QFile>

#include <onnx/onnx_pb.h>

#include <set>

namespace {

constexpr qint64 largestModel = qint64(2) << 30; // protobuf's own message limit

OnnxNetwork::Tensor tensorOf(const onnx::ValueInfoProto &value)
{
    OnnxNetwork::Tensor tensor;
    tensor.name = value.name();
    // A value that isn't a tensor keeps its name, with element type 0 and no dimensions.
    if (!value.type().has_tensor_type())
        return tensor;
    const onnx::TypeProto::Tensor &type = value.type().tensor_type();
    tensor.elementType = type.elem_type();
    if (type.has_shape()) {
        // Symbolic, missing and zero sizes all become -1: a declared [N, 3, 0] is stored as [-1,
        // 3, -1].
        for (const onnx::TensorShapeProto::Dimension &dimension : type.shape().dim())
            tensor.dims.push_back(dimension.has_dim_value() && dimension.dim_value() > 0 ? dimension.dim_value() : -1);
    }
    return tensor;
}

const OnnxNetwork::Tensor *find(const std::vector<OnnxNetwork::Tensor> &tensors, const std::string &name)
{
    for (const OnnxNetwork::Tensor &tensor : tensors) {
        if (tensor.name == name)
            return &tensor;
    }
    return nullptr;
}

} // namespace

OnnxNetwork::OnnxNetwork(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelLoadError("cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
    // Checked before readAll(), so an oversized file isn't pulled into memory first.
    if (file.size() > largestModel)
        throw ModelLoadError("model too large: " + path.toStdString());
    load(file.readAll());
}

OnnxNetwork::OnnxNetwork(const QByteArray &bytes)
{
    load(bytes);
}

void OnnxNetwork::load(const QByteArray &bytes)
{
    onnx::ModelProto model;
    if (bytes.isEmpty() || bytes.size() > largestModel || !model.ParseFromArray(bytes.constData(), int(bytes.size()))
        || !model.has_graph())
        throw ModelLoadError("not an ONNX model");
    // ONNX allows a graph to list its weights among the inputs as well. Those are filtered out by
    // name, so m_inputs holds just what a caller has to supply.
    std::set<std::string> initializers;
    for (const onnx::TensorProto &initializer : model.graph().initializer())
        initializers.insert(initializer.name());
    for (const onnx::ValueInfoProto &input : model.graph().input()) {
        if (!initializers.count(input.name()))
            m_inputs.push_back(tensorOf(input));
    }
    for (const onnx::ValueInfoProto &output : model.graph().output())
        m_outputs.push_back(tensorOf(output));
    // OpenCV can refuse a model that parsed correctly, for instance over an operator it lacks; its
    // message is passed on as a ModelLoadError.
    try {
        m_net = cv::dnn::readNetFromONNX(bytes.constData(), size_t(bytes.size()));
    } catch (const cv::Exception &error) {
        throw ModelLoadError(error.what());
    }
    if (m_net.empty())
        throw ModelLoadError("the runtime read no network");
    m_net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    m_net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

const OnnxNetwork::Tensor *OnnxNetwork::input(const std::string &name) const
{
    return find(m_inputs, name);
}

const OnnxNetwork::Tensor *OnnxNetwork::output(const std::string &name) const
{
    return find(m_outputs, name);
}

std::vector<cv::Mat> OnnxNetwork::run(const std::vector<std::pair<std::string, cv::Mat>> &inputs,
                                      const std::vector<std::string> &outputs)
{
    return ModelPixels::allocating([&] {
        // Inputs have to be in place before forward(), which computes from whatever the network
        // holds at that moment.
        for (const auto &[name, blob] : inputs)
            m_net.setInput(blob, name);
        std::vector<cv::Mat> results;
        if (outputs.size() == 1) {
            // The single-output call hands out the network's own blob; the
            // call with a list of names copies every output.
            results.push_back(m_net.forward(outputs.front()));
        } else {
            std::vector<cv::String> names(outputs.begin(), outputs.end());
            m_net.forward(results, names);
        }
        // Converting to another depth gives the result a buffer of its own; one that is already
        // 32-bit float is left as it is and may still share the network's memory.
        for (cv::Mat &result : results) {
            if (result.depth() != CV_32F)
                result.convertTo(result, CV_32F);
        }
        return results;
    });
}
