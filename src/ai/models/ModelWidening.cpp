/*
 * Rewrites a serialised ONNX model at the protobuf wire level, without building its message tree,
 * so that half-precision tensors come out as 32-bit floats. One class finds fields by file offset,
 * another walks down from the graph to its tensors, and a third buffers the output, written front
 * to back. A nested message's length precedes its bytes, so its rewrite runs twice: first with no
 * writer to learn the length, then to write. Both runs must give the same byte count, and the
 * buffer must be flushed at the end.
 */
#include "ai/models/ModelWidening.h"

#include "ai/models/AIModelError.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileDescriptor.h"

#include <QtEndian>

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

enum WireType : uint32_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

constexpr uint64_t halfPrecision = onnx::TensorProto::FLOAT16;
constexpr uint64_t singlePrecision = onnx::TensorProto::FLOAT;
constexpr uint64_t storedElsewhere = onnx::TensorProto::EXTERNAL;
constexpr int deepestNesting = 100; // protobuf's own recursion limit
constexpr size_t bufferBytes = 1 << 16;

// Field numbers of the messages the rewrite looks into.
namespace Model { constexpr uint32_t graph = 7; }
namespace Graph {
constexpr uint32_t node = 1, initializer = 5, input = 11, valueInfo = 13;
}
namespace Node { constexpr uint32_t opType = 4, attribute = 5; }
namespace Attribute { constexpr uint32_t name = 1, i = 3, t = 5, g = 6, graphs = 11; }
namespace Tensor {
constexpr uint32_t dataType = 2, int32Data = 5, name = 8, rawData = 9, dataLocation = 14;
}
namespace ValueInfo { constexpr uint32_t name = 1, type = 2; }
namespace Type { constexpr uint32_t tensorType = 1; }
namespace TensorType { constexpr uint32_t elemType = 1; }

// Rebuilds the number from its sign, 5-bit exponent and 10-bit mantissa, with no rounding. 0xC000
// has the sign set, exponent 16 and mantissa 0, which gives 0x80000000 | (128 << 23) = 0xC0000000,
// or -2.0.
float halfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half & 0x8000) << 16;
    const int exponent = (half >> 10) & 0x1F;
    const uint32_t mantissa = half & 0x3FF;
    // Zero and subnormals have no implicit leading one, so the value is mantissa * 2^-24: 0x0001
    // gives 2^-24. Negating afterwards keeps the sign of -0.0.
    if (exponent == 0) {
        const float value = std::ldexp(float(mantissa), -24);
        return sign ? -value : value;
    }
    // Infinity and NaN use the largest exponent in both formats: 0x7C00 becomes 0x7F800000, and a
    // NaN keeps its mantissa bits.
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    // Moves the exponent from bias 15 to bias 127: 0x3C00 gives (15 - 15 + 127) << 23 =
    // 0x3F800000, or 1.0.
    return std::bit_cast<float>(sign | (uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13));
}

// A varint carries seven bits per byte: 127 takes one byte, 300 takes two. The count has to agree
// with Writer::varint, because lengths are computed from it before anything is written.
int64_t varintSize(uint64_t value)
{
    int64_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

int64_t tagSize(uint32_t number) { return varintSize(uint64_t(number) << 3); }

// One field of a message as it lies in the file.
struct Field
{
    uint32_t number = 0;
    uint32_t wire = 0;
    uint64_t value = 0;  // a varint's value
    int64_t start = 0;   // its tag's first byte
    int64_t payload = 0; // a length-delimited field's first byte
    int64_t end = 0;     // past the field
};

// Reads the source at any offset through a small window.
class Reader
{
public:
    Reader(int fd, int64_t size) : m_fd(fd), m_size(size), m_window(bufferBytes) {}

    int64_t size() const { return m_size; }

    // The field starting at `pos`, which must end by `end`.
    Field field(int64_t pos, int64_t end)
    {
        Field field;
        field.start = pos;
        const uint64_t tag = readVarint(pos, end);
        if (tag > UINT32_MAX || (tag >> 3) == 0)
            throw AIModelError::invalidModel();
        field.number = uint32_t(tag >> 3);
        field.wire = uint32_t(tag & 7);
        switch (field.wire) {
        case varint:
            field.value = readVarint(pos, end);
            break;
        case fixed64:
            pos += 8;
            break;
        case fixed32:
            pos += 4;
            break;
        case lengthDelimited: {
            const uint64_t length = readVarint(pos, end);
            // Compared unsigned and before `pos` moves: a length near 2^64 would turn negative in
            // the cast below and step backwards.
            if (length > uint64_t(end - pos))
                throw AIModelError::invalidModel();
            field.payload = pos;
            pos += int64_t(length);
            break;
        }
        default: // groups: never used by a model
            throw AIModelError::invalidModel();
        }
        if (pos > end)
            throw AIModelError::invalidModel();
        field.end = pos;
        return field;
    }

    // The fields of the message in [start, end), one by one.
    template<typename Visit>
    void eachField(int64_t start, int64_t end, Visit &&visit)
    {
        // Steps from one field's end to the next, so payloads are skipped by offset. An empty
        // message yields no visits. The visitor may read elsewhere in the file, since `found`
        // holds offsets and not window bytes.
        for (int64_t pos = start; pos < end;) {
            const Field found = field(pos, end);
            visit(found);
            pos = found.end;
        }
    }

    // Decodes the low groups first and leaves `pos` behind the last byte: 0xAC 0x02 gives 44 + (2
    // << 7) = 300. A number that goes on after ten bytes is refused, as is one cut off by `end`.
    uint64_t readVarint(int64_t &pos, int64_t end)
    {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos >= end)
                throw AIModelError::invalidModel();
            const uint8_t byte = at(pos++);
            value |= uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return value;
        }
        throw AIModelError::invalidModel();
    }

    // A short text field (a name or an operator); longer ones are cut,
    // which no name the rewrite compares with needs.
    std::string text(const Field &field)
    {
        std::string value(size_t(std::min<int64_t>(field.end - field.payload, 256)), '\0');
        read(field.payload, value.data(), value.size());
        return value;
    }

    // Reads exactly `length` bytes, going on after short reads and interrupted calls; end of file
    // and read errors both count as an invalid model. The window and the descriptor's own position
    // are left alone.
    void read(int64_t pos, char *data, size_t length)
    {
        while (length > 0) {
            const ssize_t count = ::pread(m_fd, data, length, pos);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                throw AIModelError::invalidModel();
            data += count;
            pos += count;
            length -= size_t(count);
        }
    }

private:
    uint8_t at(int64_t pos)
    {
        // Refills from `pos` onward when the byte lies outside the window on either side, since a
        // second pass over a message jumps back. The initial length of 0 forces the first read.
        // Callers keep `pos` below the file size.
        if (pos < m_windowStart || pos >= m_windowStart + m_windowLength) {
            m_windowStart = pos;
            m_windowLength = std::min<int64_t>(int64_t(m_window.size()), m_size - pos);
            read(pos, m_window.data(), size_t(m_windowLength));
        }
        return uint8_t(m_window[size_t(pos - m_windowStart)]);
    }

    int m_fd;
    int64_t m_size;
    std::vector<char> m_window;
    int64_t m_windowStart = 0;
    int64_t m_windowLength = 0;
};

// Writes the target through one buffer.
class Writer
{
public:
    Writer(int fd, QString path) : m_fd(fd), m_path(std::move(path)) { m_buffer.reserve(bufferBytes); }

    void bytes(const char *data, size_t length)
    {
        // Flushing before the direct write below keeps the bytes in order: with 10 bytes buffered,
        // a block of 65536 goes out after those 10. A block that large skips the buffer, which so
        // stays within its reserved size.
        if (m_buffer.size() + length > bufferBytes)
            flush();
        if (length >= bufferBytes) {
            if (!writeAll(m_fd, data, int64_t(length)))
                throw FileSystemError(errno, m_path);
            return;
        }
        m_buffer.insert(m_buffer.end(), data, data + length);
    }
    void varint(uint64_t value)
    {
        char encoded[10];
        size_t length = 0;
        while (value >= 0x80) {
            encoded[length++] = char((value & 0x7F) | 0x80);
            value >>= 7;
        }
        encoded[length++] = char(value);
        bytes(encoded, length);
    }
    void tag(uint32_t number, uint32_t wire) { varint((uint64_t(number) << 3) | wire); }
    // Copies [pos, pos + length) of the source unchanged.
    void copy(Reader &reader, int64_t pos, int64_t length)
    {
        std::vector<char> chunk(size_t(std::min<int64_t>(length, bufferBytes)));
        while (length > 0) {
            const size_t count = size_t(std::min<int64_t>(length, int64_t(chunk.size())));
            reader.read(pos, chunk.data(), count);
            bytes(chunk.data(), count);
            pos += int64_t(count);
            length -= int64_t(count);
        }
    }
    // Nothing flushes on destruction, so this has to be called after the last write, or up to 64
    // KiB of output are lost.
    void flush()
    {
        if (!writeAll(m_fd, m_buffer.data(), int64_t(m_buffer.size())))
            throw FileSystemError(errno, m_path);
        m_buffer.clear();
    }

private:
    int m_fd;
    QString m_path;
    std::vector<char> m_buffer;
};

// Each message rewrite answers the message's new length; while `m_out` is
// set it also writes the new bytes. A nested message is measured first (with
// no writer) so that its length can precede it.
class Widener
{
public:
    Widener(Reader &reader, Writer &writer) : m_in(reader), m_out(&writer) {}

    int64_t model(int64_t start, int64_t end)
    {
        return rewriteField(start, end, Model::graph, [&](int64_t from, int64_t to) { return graph(from, to, 1); });
    }

private:
    int64_t copy(const Field &field)
    {
        if (m_out)
            m_out->copy(m_in, field.start, field.end - field.start);
        return field.end - field.start;
    }

    // The message in [start, end) with the messages in its fields `number`
    // rewritten and every other field copied.
    template<typename Rewrite>
    int64_t rewriteField(int64_t start, int64_t end, uint32_t number, Rewrite &&rewrite)
    {
        int64_t length = 0;
        m_in.eachField(start, end, [&](const Field &field) {
            if (field.number == number && field.wire == lengthDelimited)
                length += nested(field, rewrite);
            else
                length += copy(field);
        });
        return length;
    }

    // Hiding the writer turns the first call into a pure measurement, for deeper messages too.
    // While measuring, `rewrite` runs once, so the passes over a field grow with its depth instead
    // of doubling at each level. The result counts tag, length and content: 200 bytes of content
    // in field 7 give 1 + 2 + 200 = 203.
    template<typename Rewrite>
    int64_t nested(const Field &field, Rewrite &&rewrite)
    {
        Writer *out = std::exchange(m_out, nullptr);
        const int64_t length = rewrite(field.payload, field.end);
        m_out = out;
        if (m_out) {
            m_out->tag(field.number, lengthDelimited);
            m_out->varint(uint64_t(length));
            rewrite(field.payload, field.end);
        }
        return tagSize(field.number) + varintSize(uint64_t(length)) + length;
    }

    // A varint field written with another value.
    int64_t varintField(uint32_t number, uint64_t value)
    {
        if (m_out) {
            m_out->tag(number, varint);
            m_out->varint(value);
        }
        return tagSize(number) + varintSize(value);
    }

    // The last value of a text field, as protobuf reads a repeated singular
    // field.
    std::string lastText(int64_t start, int64_t end, uint32_t number)
    {
        std::string value;
        m_in.eachField(start, end, [&](const Field &field) {
            if (field.number == number && field.wire == lengthDelimited)
                value = m_in.text(field);
        });
        return value;
    }

    int64_t graph(int64_t start, int64_t end, int depth)
    {
        // Subgraphs come back here through node() and attribute(), so nesting in the file becomes
        // call depth, which this limit bounds.
        if (depth > deepestNesting)
            throw AIModelError::invalidModel();
        // Inputs that name an initializer describe it and widen with it.
        std::set<std::string> initializers;
        // Needs a pass of its own because protobuf allows fields in any order: an input can come
        // before the initializer it names.
        m_in.eachField(start, end, [&](const Field &field) {
            if (field.number == Graph::initializer && field.wire == lengthDelimited)
                initializers.insert(lastText(field.payload, field.end, Tensor::name));
        });
        int64_t length = 0;
        m_in.eachField(start, end, [&](const Field &field) {
            if (field.wire != lengthDelimited) {
                length += copy(field);
                return;
            }
            switch (field.number) {
            case Graph::initializer:
                length += nested(field, [&](int64_t from, int64_t to) { return tensor(from, to); });
                break;
            case Graph::input:
                // An input that matches no initializer keeps its declared type; one that does has
                // to agree with the widened weights.
                if (initializers.count(lastText(field.payload, field.end, ValueInfo::name)))
                    length += nested(field, [&](int64_t from, int64_t to) { return valueInfo(from, to); });
                else
                    length += copy(field);
                break;
            case Graph::valueInfo:
                length += nested(field, [&](int64_t from, int64_t to) { return valueInfo(from, to); });
                break;
            case Graph::node:
                length += nested(field, [&](int64_t from, int64_t to) { return node(from, to, depth); });
                break;
            default:
                length += copy(field);
            }
        });
        return length;
    }

    int64_t valueInfo(int64_t start, int64_t end)
    {
        return rewriteField(start, end, ValueInfo::type, [&](int64_t from, int64_t to) { return type(from, to); });
    }

    int64_t type(int64_t start, int64_t end)
    {
        return rewriteField(start, end, Type::tensorType,
                            [&](int64_t from, int64_t to) { return tensorType(from, to); });
    }

    int64_t tensorType(int64_t start, int64_t end)
    {
        int64_t length = 0;
        m_in.eachField(start, end, [&](const Field &field) {
            if (field.number == TensorType::elemType && field.wire == varint && field.value == halfPrecision)
                length += varintField(field.number, singlePrecision);
            else
                length += copy(field);
        });
        return length;
    }

    int64_t node(int64_t start, int64_t end, int depth)
    {
        // Read ahead of the attributes, which may come before the operator type in the file.
        const std::string op = lastText(start, end, Node::opType);
        return rewriteField(start, end, Node::attribute,
                            [&](int64_t from, int64_t to) { return attribute(from, to, op, depth); });
    }

    int64_t attribute(int64_t start, int64_t end, const std::string &op, int depth)
    {
        // The same number in another attribute may not be an element type, so the change is tied
        // to operator and attribute name. The name is looked up first because it may follow the
        // value.
        const bool castTarget = op == "Cast" && lastText(start, end, Attribute::name) == "to";
        int64_t length = 0;
        m_in.eachField(start, end, [&](const Field &field) {
            if (field.number == Attribute::t && field.wire == lengthDelimited && op == "Constant")
                length += nested(field, [&](int64_t from, int64_t to) { return tensor(from, to); });
            else if (field.number == Attribute::i && field.wire == varint && castTarget && field.value == halfPrecision)
                length += varintField(field.number, singlePrecision);
            else if ((field.number == Attribute::g || field.number == Attribute::graphs) && field.wire == lengthDelimited)
                length += nested(field, [&](int64_t from, int64_t to) { return graph(from, to, depth + 1); });
            else
                length += copy(field);
        });
        return length;
    }

    // A half-precision tensor becomes a single-precision one whose values
    // are in its raw data, written after its other fields.
    int64_t tensor(int64_t start, int64_t end)
    {
        // The first pass only records where things lie, since the data may come before the type
        // that decides how to treat it. Offsets are kept, not values, so large raw weights aren't
        // loaded.
        uint64_t dataType = 0;
        uint64_t location = 0;
        std::optional<Field> raw;
        std::vector<Field> int32Fields;
        int64_t int32Count = 0;
        m_in.eachField(start, end, [&](const Field &field) {
            if (field.number == Tensor::dataType && field.wire == varint)
                dataType = field.value;
            else if (field.number == Tensor::dataLocation && field.wire == varint)
                location = field.value;
            else if (field.number == Tensor::rawData && field.wire == lengthDelimited)
                raw = field;
            else if (field.number == Tensor::int32Data && (field.wire == varint || field.wire == lengthDelimited))
                int32Fields.push_back(field);
        });
        if (dataType != halfPrecision) {
            if (m_out)
                m_out->copy(m_in, start, end - start);
            return end - start;
        }
        if (location == storedElsewhere)
            throw AIModelError::invalidModel();
        int64_t values = 0;
        // Raw data wins when both forms are present. Two bytes make one value, so an odd length
        // can't be half precision.
        if (raw) {
            if ((raw->end - raw->payload) % 2 != 0)
                throw AIModelError::invalidModel();
            values = (raw->end - raw->payload) / 2;
        } else {
            for (const Field &field : int32Fields)
                int32Count += field.wire == varint ? 1 : packedCount(field);
            values = int32Count;
        }

        // The three fields left out are replaced below: 6 raw bytes hold 3 values and become 12,
        // so the new raw field takes 1 + 1 + 12 = 14 bytes. This length must equal what the
        // widening functions write, or a reader would misplace whatever follows the tensor.
        int64_t length = 0;
        m_in.eachField(start, end, [&](const Field &field) {
            if (field.number != Tensor::dataType && field.number != Tensor::int32Data
                && field.number != Tensor::rawData)
                length += copy(field);
        });
        length += varintField(Tensor::dataType, singlePrecision);
        const int64_t bytes = values * int64_t(sizeof(float));
        length += tagSize(Tensor::rawData) + varintSize(uint64_t(bytes)) + bytes;
        if (m_out) {
            m_out->tag(Tensor::rawData, lengthDelimited);
            m_out->varint(uint64_t(bytes));
            if (raw)
                widenRaw(*raw);
            else
                widenInt32(int32Fields);
        }
        return length;
    }

    // Varints differ in width, so the values can be counted only by decoding them: 15360 (1.0)
    // takes two bytes, 48128 (-1.0) takes three.
    int64_t packedCount(const Field &field)
    {
        int64_t count = 0;
        for (int64_t pos = field.payload; pos < field.end; ++count)
            m_in.readVarint(pos, field.end);
        return count;
    }

    void putFloat(uint16_t half)
    {
        const uint32_t bits = qToLittleEndian(std::bit_cast<uint32_t>(halfToFloat(half)));
        m_out->bytes(reinterpret_cast<const char *>(&bits), sizeof bits);
    }

    void widenRaw(const Field &raw)
    {
        // The chunk size is even and tensor() has checked that the total is too, so no chunk
        // splits a value: 65536 bytes in give 16384 * 2 values and 131072 bytes out.
        std::vector<char> chunk(bufferBytes);
        std::vector<char> widened(bufferBytes * 2);
        for (int64_t pos = raw.payload; pos < raw.end;) {
            const size_t count = size_t(std::min<int64_t>(raw.end - pos, int64_t(chunk.size())));
            m_in.read(pos, chunk.data(), count);
            for (size_t i = 0; i < count / 2; ++i) {
                const uint32_t bits =
                    qToLittleEndian(std::bit_cast<uint32_t>(halfToFloat(qFromLittleEndian<uint16_t>(chunk.data() + 2 * i))));
                std::memcpy(widened.data() + 4 * i, &bits, sizeof bits);
            }
            m_out->bytes(widened.data(), count * 2);
            pos += int64_t(count);
        }
    }

    void widenInt32(const std::vector<Field> &fields)
    {
        for (const Field &field : fields) {
            if (field.wire == varint) {
                // The integer holds the half's bit pattern in its low 16 bits, not its numeric
                // value: 15360 is 0x3C00, or 1.0.
                putFloat(uint16_t(field.value));
                continue;
            }
            for (int64_t pos = field.payload; pos < field.end;)
                putFloat(uint16_t(m_in.readVarint(pos, field.end)));
        }
    }

    Reader &m_in;
    // Null while measuring, set while writing; not owned.
    Writer *m_out;
};

} // namespace

// The source is read by offset and gone over repeatedly, while the target is written in one
// forward run. After an exception the target may hold part of a model, so the caller must not use
// it.
void widenModelFile(int source, int64_t size, int target, const QString &targetPath)
{
    Reader reader(source, size);
    Writer writer(target, targetPath);
    Widener(reader, writer).model(0, size);
    writer.flush();
}
