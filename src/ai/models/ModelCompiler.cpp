#include "ai/models/ModelCompiler.h"

#include "ai/models/AIModelError.h"
#include "model/errors/FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <onnx/onnx_pb.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr qint64 largestModel = qint64(2) << 30; // protobuf's own message limit

float halfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half & 0x8000) << 16;
    const int exponent = (half >> 10) & 0x1F;
    const uint32_t mantissa = half & 0x3FF;
    if (exponent == 0) {
        const float value = std::ldexp(float(mantissa), -24);
        return sign ? -value : value;
    }
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | (uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13));
}

void widenTensor(onnx::TensorProto &tensor)
{
    if (tensor.data_type() != onnx::TensorProto::FLOAT16)
        return;
    if (tensor.data_location() == onnx::TensorProto::EXTERNAL)
        throw AIModelError::invalidModel();
    std::vector<float> values;
    if (tensor.has_raw_data()) {
        const std::string &raw = tensor.raw_data();
        if (raw.size() % 2 != 0)
            throw AIModelError::invalidModel();
        values.reserve(raw.size() / 2);
        for (size_t i = 0; i < raw.size(); i += 2)
            values.push_back(halfToFloat(uint16_t(uint8_t(raw[i]) | (uint8_t(raw[i + 1]) << 8))));
    } else {
        values.reserve(size_t(tensor.int32_data_size()));
        for (int32_t bits : tensor.int32_data())
            values.push_back(halfToFloat(uint16_t(bits)));
    }
    tensor.clear_int32_data();
    tensor.clear_raw_data();
    tensor.set_data_type(onnx::TensorProto::FLOAT);
    std::string raw(values.size() * sizeof(float), '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(values[i]);
        for (int b = 0; b < 4; ++b)
            raw[i * 4 + size_t(b)] = char((bits >> (8 * b)) & 0xFF);
    }
    tensor.set_raw_data(std::move(raw));
}

void widenType(onnx::ValueInfoProto &value)
{
    if (value.type().has_tensor_type() && value.type().tensor_type().elem_type() == onnx::TensorProto::FLOAT16)
        value.mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
}

void widenGraph(onnx::GraphProto &graph)
{
    std::set<std::string> initializers;
    for (onnx::TensorProto &tensor : *graph.mutable_initializer()) {
        widenTensor(tensor);
        initializers.insert(tensor.name());
    }
    // Initializers that an older model also lists among its inputs.
    for (onnx::ValueInfoProto &input : *graph.mutable_input()) {
        if (initializers.count(input.name()))
            widenType(input);
    }
    for (onnx::ValueInfoProto &value : *graph.mutable_value_info())
        widenType(value);
    for (onnx::NodeProto &node : *graph.mutable_node()) {
        for (onnx::AttributeProto &attribute : *node.mutable_attribute()) {
            if (node.op_type() == "Constant" && attribute.has_t())
                widenTensor(*attribute.mutable_t());
            if (node.op_type() == "Cast" && attribute.name() == "to" && attribute.i() == onnx::TensorProto::FLOAT16)
                attribute.set_i(onnx::TensorProto::FLOAT);
            if (attribute.has_g())
                widenGraph(*attribute.mutable_g());
            for (onnx::GraphProto &subgraph : *attribute.mutable_graphs())
                widenGraph(subgraph);
        }
    }
}

} // namespace

void compileModel(const QString &package, const QString &compiledModel)
{
    QFile source(package + u'/' + compiledModelFileName());
    if (!source.open(QIODevice::ReadOnly) || source.size() > largestModel)
        throw AIModelError::invalidModel();
    const QByteArray bytes = source.readAll();
    onnx::ModelProto model;
    if (bytes.isEmpty() || !model.ParseFromArray(bytes.constData(), int(bytes.size())) || !model.has_graph()
        || model.graph().input_size() == 0 || model.graph().output_size() == 0)
        throw AIModelError::invalidModel();
    widenGraph(*model.mutable_graph());
    std::string written;
    if (!model.SerializeToString(&written))
        throw AIModelError::invalidModel();

    if (!QDir().mkpath(compiledModel))
        throw FileSystemError(EACCES, compiledModel);
    QSaveFile target(compiledModel + u'/' + compiledModelFileName());
    if (!target.open(QIODevice::WriteOnly) || target.write(written.data(), qint64(written.size())) != qint64(written.size())
        || !target.commit())
        throw FileSystemError(EIO, target.fileName());
}
