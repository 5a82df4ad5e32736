#include "ai/models/ModelCompiler.h"

#include "ai/models/AIModelError.h"
#include "ai/models/ModelWidening.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <onnx/onnx_pb.h>

#include <optional>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 largestModel = qint64(2) << 30; // protobuf's own message limit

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
    const FileDescriptor source(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!source.isOpen() || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1
        || status.st_size > largestModel)
        throw AIModelError::invalidModel();
    bool needsWidening = false;
    {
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

    FileDescriptor target(::open(QFile::encodeName(targetPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target.isOpen())
        throw FileSystemError(errno, targetPath);
    widenModelFile(source.get(), status.st_size, target.get(), targetPath);
    if (!target.close())
        throw FileSystemError(errno, targetPath);
}
