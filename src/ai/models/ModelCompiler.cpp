#include "ai/models/ModelCompiler.h"

#include "ai/models/AIModelError.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileDescriptor.h"

#include <QDir>
#include <QtEndian>
#include <QFile>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <onnx/onnx_pb.h>

#include <bit>
#include <optional>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Written straight into the new bytes: the tensor is never held a third
    // time.
    std::string widened;
    const auto put = [&widened](size_t index, uint16_t half) {
        const uint32_t bits = qToLittleEndian(std::bit_cast<uint32_t>(halfToFloat(half)));
        std::memcpy(widened.data() + index * sizeof bits, &bits, sizeof bits);
    };
    if (tensor.has_raw_data()) {
        const std::string &raw = tensor.raw_data();
        if (raw.size() % 2 != 0)
            throw AIModelError::invalidModel();
        widened.resize(raw.size() * 2);
        for (size_t i = 0; i < raw.size() / 2; ++i)
            put(i, qFromLittleEndian<uint16_t>(raw.data() + 2 * i));
    } else {
        widened.resize(size_t(tensor.int32_data_size()) * sizeof(float));
        for (int i = 0; i < tensor.int32_data_size(); ++i)
            put(size_t(i), uint16_t(tensor.int32_data(i)));
    }
    tensor.clear_int32_data();
    tensor.clear_raw_data();
    tensor.set_data_type(onnx::TensorProto::FLOAT);
    tensor.set_raw_data(std::move(widened));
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

// The messages of a model that the scan walks into; every other field is
// stepped over without being read.
enum class Message { model, graph, node, attribute, tensor, sparseTensor, valueInfo, type, tensorType };

constexpr int halfPrecision = onnx::TensorProto::FLOAT16;
// The wire types of protobuf's encoding that a model uses.
enum WireType : uint32_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };
constexpr int deepestNesting = 100; // protobuf's own recursion limit

// Walks a serialised model from a file, stepping over the weights' bytes
// instead of reading them, and checks its wire format on the way. Finds
// whether the graph has inputs and outputs and whether anything in it is in
// half precision (a tensor, a value's type, an attribute value that may be a
// Cast target), so that a model with nothing to widen is never rewritten.
class ModelScan
{
public:
    explicit ModelScan(int fd) : m_file(fd), m_input(&m_file) {}

    // False when the file is not a well-formed model.
    bool run(qint64 size)
    {
        m_input.PushLimit(int(size));
        if (!walk(Message::model, 0) || m_input.BytesUntilLimit() != 0)
            return false;
        return m_graphInputs > 0 && m_graphOutputs > 0;
    }
    bool hasHalfPrecision() const { return m_half; }

private:
    // The message kind of a length-delimited field, or none for a field
    // that is skipped whole.
    static std::optional<Message> child(Message parent, int field)
    {
        switch (parent) {
        case Message::model:
            return field == 7 ? std::optional(Message::graph) : std::nullopt;
        case Message::graph:
            switch (field) {
            case 1: return Message::node;
            case 5: return Message::tensor;
            case 15: return Message::sparseTensor;
            case 11: case 12: case 13: return Message::valueInfo;
            default: return std::nullopt;
            }
        case Message::node:
            return field == 5 ? std::optional(Message::attribute) : std::nullopt;
        case Message::attribute:
            switch (field) {
            case 5: case 10: return Message::tensor;
            case 6: case 11: return Message::graph;
            case 22: case 23: return Message::sparseTensor;
            case 14: case 15: return Message::type;
            default: return std::nullopt;
            }
        case Message::sparseTensor:
            return field == 1 || field == 2 ? std::optional(Message::tensor) : std::nullopt;
        case Message::valueInfo:
            return field == 2 ? std::optional(Message::type) : std::nullopt;
        case Message::type:
            return field == 1 ? std::optional(Message::tensorType) : std::nullopt;
        case Message::tensor:
        case Message::tensorType:
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Whether a varint field holds a half-precision marker: a tensor's data
    // type, a tensor type's element type, an attribute's integer.
    static bool marksHalf(Message message, int field, uint64_t value)
    {
        const bool typeField = (message == Message::tensor && field == 2)
            || (message == Message::tensorType && field == 1) || (message == Message::attribute && field == 3);
        return typeField && value == halfPrecision;
    }

    bool walk(Message message, int depth)
    {
        if (depth > deepestNesting)
            return false;
        const bool topGraph = message == Message::graph && depth == 1;
        for (;;) {
            const uint32_t tag = m_input.ReadTag();
            if (tag == 0)
                return m_input.ConsumedEntireMessage();
            const int field = int(tag >> 3);
            if (field == 0)
                return false;
            switch (tag & 7) {
            case varint: {
                uint64_t value = 0;
                if (!m_input.ReadVarint64(&value))
                    return false;
                m_half = m_half || marksHalf(message, field, value);
                break;
            }
            case fixed64:
                if (!m_input.Skip(8))
                    return false;
                break;
            case fixed32:
                if (!m_input.Skip(4))
                    return false;
                break;
            case lengthDelimited: {
                uint32_t length = 0;
                if (!m_input.ReadVarint32(&length))
                    return false;
                if (topGraph && field == 11)
                    ++m_graphInputs;
                if (topGraph && field == 12)
                    ++m_graphOutputs;
                const std::optional<Message> inner = child(message, field);
                if (!inner) {
                    if (!m_input.Skip(int(length)))
                        return false;
                    break;
                }
                if (int64_t(length) > m_input.BytesUntilLimit())
                    return false;
                const auto limit = m_input.PushLimit(int(length));
                const bool valid = walk(*inner, depth + 1) && m_input.BytesUntilLimit() == 0;
                m_input.PopLimit(limit);
                if (!valid)
                    return false;
                break;
            }
            default: // groups: never used by a model
                return false;
            }
        }
    }

    google::protobuf::io::FileInputStream m_file;
    google::protobuf::io::CodedInputStream m_input;
    bool m_half = false;
    int m_graphInputs = 0;
    int m_graphOutputs = 0;
};

} // namespace

void compileModel(const QString &package, const QString &compiledModel)
{
    const QString sourcePath = package + u'/' + compiledModelFileName();
    bool needsWidening = false;
    {
        const FileDescriptor source(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC));
        struct stat status;
        if (source.get() < 0 || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_size < 1 || status.st_size > largestModel)
            throw AIModelError::invalidModel();
        ModelScan scan(source.get());
        if (!scan.run(status.st_size))
            throw AIModelError::invalidModel();
        needsWidening = scan.hasHalfPrecision();
    }
    if (!QDir().mkpath(compiledModel))
        throw FileSystemError(EACCES, compiledModel);
    const QString targetPath = compiledModel + u'/' + compiledModelFileName();
    if (!needsWidening) {
        // Nothing to change: the unpacked file is the compiled model.
        if (::rename(QFile::encodeName(sourcePath).constData(), QFile::encodeName(targetPath).constData()) == 0)
            return;
        if (errno != EXDEV)
            throw FileSystemError(errno, targetPath);
        if (!QFile::copy(sourcePath, targetPath))
            throw FileSystemError(EIO, targetPath);
        return;
    }

    // The model is parsed from the file and written to the new one as a
    // stream: only the parsed model is in memory.
    onnx::ModelProto model;
    {
        const FileDescriptor source(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC));
        google::protobuf::io::FileInputStream input(source.get());
        if (!source.isOpen() || !model.ParseFromZeroCopyStream(&input) || !model.has_graph()
            || model.graph().input_size() == 0 || model.graph().output_size() == 0)
            throw AIModelError::invalidModel();
    }
    widenGraph(*model.mutable_graph());
    FileDescriptor target(::open(QFile::encodeName(targetPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target.isOpen())
        throw FileSystemError(errno, targetPath);
    google::protobuf::io::FileOutputStream output(target.get());
    const bool serialized = model.SerializeToZeroCopyStream(&output);
    if (!output.Flush())
        throw FileSystemError(output.GetErrno(), targetPath);
    if (!serialized)
        throw AIModelError::invalidModel();
    if (!target.close())
        throw FileSystemError(errno, targetPath);
}
