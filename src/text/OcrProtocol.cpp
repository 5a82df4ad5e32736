/*
 * Encodes and decodes the messages of a text recognition exchange. A message is a frame: kind and
 * payload length as big-endian 32-bit numbers, then the payload; takeFrame() cuts frames off a
 * growing buffer. An image travels either inside its frame, or in a memory file whose descriptor
 * sendDescriptor() and receiveDescriptor() pass over a socket while the frame carries only the
 * fields. Pixels are flattened onto white beforehand, one byte each for a gray image and four
 * otherwise. The decoders answer nullopt unless the payload fits its format to the last byte.
 */
#include "text/OcrProtocol.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OcrProtocol {

namespace {

// Lines and words a reply may name at most; a payload claiming more is out
// of format before anything is read.
constexpr quint32 maximumItems = 1u << 20;

bool knownKind(std::uint32_t kind)
{
    // The number comes from the other end, so the cast may yield a value without an enumerator; it
    // then matches no case and falls out to false. Without a default, compilers can warn when a
    // new kind is not listed.
    switch (static_cast<Kind>(kind)) {
    case Kind::ready:
    case Kind::recognize:
    case Kind::recognizeShared:
    case Kind::cancel:
    case Kind::result:
    case Kind::failed:
        return true;
    }
    return false;
}

QDataStream &operator<<(QDataStream &stream, const RecognizedWord &word)
{
    return stream << word.text << word.rect << word.confidence;
}

bool readWord(QDataStream &stream, RecognizedWord &word)
{
    // Reads in the order operator<< writes; change both together. QDataStream keeps its first
    // error, so one check covers all three reads.
    stream >> word.text >> word.rect >> word.confidence;
    return stream.status() == QDataStream::Ok;
}

} // namespace

QByteArray frame(Kind kind, const QByteArray &payload)
{
    QByteArray bytes(headerSize, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(kind), bytes.data());
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), bytes.data() + 4);
    bytes.append(payload);
    return bytes;
}

// One buffer may hold several frames, so call this until it stops answering complete. Incomplete
// leaves the buffer untouched for more bytes to be appended. After invalid the start of the next
// frame is unknown, so the stream cannot be picked up again.
ReadStatus takeFrame(QByteArray &buffer, std::uint32_t cap, Frame &out)
{
    if (buffer.size() < headerSize)
        return ReadStatus::incomplete;
    const quint32 kind = qFromBigEndian<quint32>(buffer.constData());
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + 4);
    // Tested as soon as the header is there, so an excessive length is refused before its payload
    // has been collected.
    if (!knownKind(kind) || length > cap)
        return ReadStatus::invalid;
    // Added in 64 bits, since a length near the 32-bit limit plus the header could wrap to a small
    // number and look complete.
    if (static_cast<quint64>(buffer.size()) < headerSize + static_cast<quint64>(length))
        return ReadStatus::incomplete;
    out.kind = static_cast<Kind>(kind);
    if (buffer.size() == headerSize + static_cast<qsizetype>(length)) {
        // The usual case for large requests: the frame is all there is.
        buffer.remove(0, headerSize);
        out.payload = std::move(buffer);
        // A moved-from array has no promised content; the next bytes have to be appended to an
        // empty one.
        buffer = QByteArray();
    } else {
        out.payload = buffer.mid(headerSize, length);
        buffer.remove(0, headerSize + length);
    }
    return ReadStatus::complete;
}

namespace {

// Reads the rows of an image in one of the 32-bit formats or RGB888 as
// opaque colours over white, in place (a 24-MP photo is not copied first).
struct FlattenedRows
{
    const QImage &image;

    // Has to agree with the cases of row(), whose default reads anything else as ARGB32: a format
    // listed here without a case of its own there would be misread.
    static bool reads(QImage::Format format)
    {
        switch (format) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGB888:
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied:
            return true;
        default:
            return false;
        }
    }

    // Premultiplied colour over white is the colour plus the missing alpha
    // (at most white, should a colour exceed its alpha).
    static QRgb overWhitePremultiplied(QRgb pixel)
    {
        // For example, black at alpha 128 is stored as 0 and becomes 0 + 127 = 127, while full red
        // at the same alpha is stored as 128 and becomes 255.
        const unsigned missing = 255u - qAlpha(pixel);
        const auto over = [missing](unsigned channel) { return std::min(channel + missing, 255u); };
        return qRgb(over(qRed(pixel)), over(qGreen(pixel)), over(qBlue(pixel)));
    }
    static QRgb overWhite(QRgb pixel)
    {
        const unsigned alpha = qAlpha(pixel);
        if (alpha == 255)
            return pixel;
        // The mean of channel and white weighted by alpha; the 127 rounds to nearest. Channel 50
        // at alpha 100 gives (5000 + 39525 + 127) / 255 = 175, where the exact value is 174.6.
        const auto over = [alpha](unsigned channel) { return (channel * alpha + 255u * (255u - alpha) + 127u) / 255u; };
        return qRgb(over(qRed(pixel)), over(qGreen(pixel)), over(qBlue(pixel)));
    }

    // Calls write(x, colour) for each pixel of row y, colour 0xffRRGGBB.
    template<typename Write>
    void row(int y, Write write) const
    {
        const uchar *line = image.constScanLine(y);
        const QRgb *in = reinterpret_cast<const QRgb *>(line);
        const int width = image.width();
        // The RGBA8888 family is defined by the order of its bytes, not as a native word like
        // `in`, so the pixel is put together byte by byte.
        const auto bytes = [line](int x) {
            const uchar *pixel = line + 4 * x;
            return qRgba(pixel[0], pixel[1], pixel[2], pixel[3]);
        };
        switch (image.format()) {
        case QImage::Format_RGB32:
            for (int x = 0; x < width; ++x)
                write(x, in[x] | 0xff000000u);
            return;
        case QImage::Format_ARGB32_Premultiplied:
            for (int x = 0; x < width; ++x)
                write(x, overWhitePremultiplied(in[x]));
            return;
        case QImage::Format_RGB888:
            for (int x = 0; x < width; ++x)
                write(x, qRgb(line[3 * x], line[3 * x + 1], line[3 * x + 2]));
            return;
        case QImage::Format_RGBX8888:
            for (int x = 0; x < width; ++x)
                write(x, bytes(x) | 0xff000000u);
            return;
        case QImage::Format_RGBA8888:
            for (int x = 0; x < width; ++x)
                write(x, overWhite(bytes(x)));
            return;
        case QImage::Format_RGBA8888_Premultiplied:
            for (int x = 0; x < width; ++x)
                write(x, overWhitePremultiplied(bytes(x)));
            return;
        default: // Format_ARGB32
            for (int x = 0; x < width; ++x)
                write(x, overWhite(in[x]));
            return;
        }
    }

    // Whether every pixel has equal red, green and blue once flattened.
    // Colour photos answer within their first row.
    bool allGray() const
    {
        bool gray = true;
        // The first coloured pixel ends this loop, though row() still walks to the end of the
        // current row. An image without rows counts as gray.
        for (int y = 0; y < image.height() && gray; ++y) {
            row(y, [&gray](int, QRgb colour) {
                gray = gray && qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour);
            });
        }
        return gray;
    }
};

} // namespace

namespace {

// The id, then width, height, stride and bytes per pixel: 24 bytes, at the offsets writeFields()
// uses and in the order the decoders read.
constexpr int fieldsSize = 8 + 4 + 4 + 4 + 4;

// A request's image, read in place where its format allows, and how its
// pixels travel.
struct RequestPixels
{
    QImage image;
    bool gray = false;
    qsizetype stride = 0;

    explicit RequestPixels(const QImage &source)
    {
        // Grayscale8 is missing from reads() because writeRows() copies its rows directly. Formats
        // outside both are converted, which costs a full copy of the image.
        const bool readable = source.format() == QImage::Format_Grayscale8 || FlattenedRows::reads(source.format());
        image = readable ? source : source.convertToFormat(QImage::Format_ARGB32);
        gray = image.format() == QImage::Format_Grayscale8 || FlattenedRows{image}.allGray();
        // Gray rows are padded to a multiple of 4, as validFields() demands: a width of 5 gives (5
        // + 3) / 4 * 4 = 8. Rows of four-byte pixels fit as they are, 5 giving 20.
        stride = gray ? (static_cast<qsizetype>(image.width()) + 3) / 4 * 4 : image.width() * 4;
    }

    qsizetype size() const { return stride * image.height(); }

    // The fields as QDataStream writes them (big-endian), at `out`.
    void writeFields(quint64 id, char *out) const
    {
        qToBigEndian<quint64>(id, out);
        qToBigEndian<qint32>(image.width(), out + 8);
        qToBigEndian<qint32>(image.height(), out + 12);
        qToBigEndian<qint32>(static_cast<qint32>(stride), out + 16);
        qToBigEndian<qint32>(gray ? 1 : 4, out + 20);
    }

    // Rows [from, to) flattened onto white, at `out` (stride bytes each).
    void writeRows(int from, int to, uchar *out) const
    {
        const FlattenedRows rows{image};
        for (int y = from; y < to; ++y) {
            // `out` stands for row `from`, not row 0, so a caller can reuse one small buffer for
            // successive groups of rows.
            uchar *row = out + (y - from) * stride;
            if (image.format() == QImage::Format_Grayscale8) {
                std::memcpy(row, image.constScanLine(y), static_cast<size_t>(image.width()));
            } else if (gray) {
                // The three channels are equal once `gray` is set, so blue alone gives the gray
                // value.
                rows.row(y, [row](int x, QRgb colour) { row[x] = static_cast<uchar>(qBlue(colour)); });
            } else {
                // Colours go out as native 32-bit words, unlike the big-endian fields, and
                // requestImage() reads them back as such: both ends need the same byte order.
                QRgb *colours = reinterpret_cast<QRgb *>(row);
                rows.row(y, [colours](int x, QRgb colour) { colours[x] = colour; });
            }
            if (gray)
                std::fill(row + image.width(), row + stride, uchar(255));
        }
    }
};

QImage requestImage(const QByteArray &pixels, qsizetype offset, qint32 width, qint32 height, qint32 stride,
                    qint32 bytesPerPixel)
{
    // QImage neither copies nor owns these bytes, so `pixels` has to outlive the image and stay
    // unmodified. That is why both decoders keep the array in the request beside its image.
    return QImage(reinterpret_cast<const uchar *>(pixels.constData() + offset), width, height, stride,
                  bytesPerPixel == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
}

bool validFields(qint32 width, qint32 height, qint32 stride, qint32 bytesPerPixel)
{
    // The order matters: bytesPerPixel is known to be 1 or 4 before it divides. Dividing the
    // stride avoids a product that could overflow, and a negative stride fails as well. For a gray
    // image 5 wide, stride 8 passes and stride 4 is refused.
    return (bytesPerPixel == 1 || bytesPerPixel == 4) && width > 0 && height > 0 && width <= maximumSide
        && height <= maximumSide && stride / bytesPerPixel >= width && stride % 4 == 0;
}

} // namespace

QByteArray requestFrame(quint64 id, const QImage &source)
{
    const RequestPixels pixels(source);
    QByteArray bytes(headerSize + fieldsSize + pixels.size(), Qt::Uninitialized);
    char *out = bytes.data();
    qToBigEndian<quint32>(static_cast<quint32>(Kind::recognize), out);
    // The length counts the fields and pixels but not the header, as takeFrame() expects.
    qToBigEndian<quint32>(static_cast<quint32>(fieldsSize + pixels.size()), out + 4);
    pixels.writeFields(id, out + headerSize);
    pixels.writeRows(0, pixels.image.height(), reinterpret_cast<uchar *>(out + headerSize + fieldsSize));
    return bytes;
}

std::optional<SharedRequest> sharedRequestFrame(quint64 id, const QImage &source)
{
    const RequestPixels pixels(source);
    const int descriptor = ::memfd_create("ostrani-ocr", MFD_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    // Rows go out a few at a time: the pixels never exist whole in memory
    // of this process.
    const int rowsPerWrite = static_cast<int>(std::max<qsizetype>(1, (4 << 20) / std::max<qsizetype>(pixels.stride, 1)));
    QByteArray chunk(rowsPerWrite * pixels.stride, Qt::Uninitialized);
    // Sets the exact length up front; decodeSharedRequest() compares the file's size with stride ×
    // height.
    bool written = ::ftruncate(descriptor, static_cast<off_t>(pixels.size())) == 0;
    for (int y = 0; written && y < pixels.image.height(); y += rowsPerWrite) {
        const int to = std::min(pixels.image.height(), y + rowsPerWrite);
        pixels.writeRows(y, to, reinterpret_cast<uchar *>(chunk.data()));
        const qsizetype length = (to - y) * pixels.stride;
        qsizetype done = 0;
        while (written && done < length) {
            // A write may take fewer bytes than offered, so the loop goes on from `done`; a count
            // of 0 is treated as failure, or it could repeat forever. Explicit offsets leave the
            // file position alone, which a passed descriptor would share with the receiver.
            const ssize_t count = ::pwrite(descriptor, chunk.constData() + done, static_cast<size_t>(length - done),
                                           static_cast<off_t>(y * pixels.stride + done));
            if (count < 0 && errno == EINTR)
                continue;
            written = count > 0;
            done += std::max<ssize_t>(count, 0);
        }
    }
    if (!written) {
        ::close(descriptor);
        return std::nullopt;
    }
    SharedRequest request;
    request.descriptor = descriptor;
    request.frame = QByteArray(headerSize + fieldsSize, Qt::Uninitialized);
    char *out = request.frame.data();
    qToBigEndian<quint32>(static_cast<quint32>(Kind::recognizeShared), out);
    qToBigEndian<quint32>(static_cast<quint32>(fieldsSize), out + 4);
    pixels.writeFields(id, out + headerSize);
    return request;
}

// The descriptor stays the caller's to close, on success as on failure.
std::optional<Request> decodeSharedRequest(const QByteArray &payload, int descriptor)
{
    QDataStream stream(payload);
    Request request;
    qint32 width = 0, height = 0, stride = 0, bytesPerPixel = 0;
    stream >> request.id >> width >> height >> stride >> bytesPerPixel;
    // Unlike in decodeRequest(), the payload must end right after the fields, because the pixels
    // are in the file.
    if (stream.status() != QDataStream::Ok || !stream.atEnd() || !validFields(width, height, stride, bytesPerPixel))
        return std::nullopt;
    const qint64 size = static_cast<qint64>(stride) * height;
    struct stat status;
    // The claimed size has to be within the cap and match a regular file exactly before any memory
    // is taken for it.
    if (descriptor < 0 || size > qint64(requestCap) || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size != size)
        return std::nullopt;
    // The pixels are copied out of the file, so later changes to it do not reach the image.
    request.pixels = QByteArray(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t count = ::pread(descriptor, request.pixels.data() + done, static_cast<size_t>(size - done),
                                      static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 means the file has become shorter since fstat(); going on would never end.
        if (count <= 0)
            return std::nullopt;
        done += count;
    }
    request.image = requestImage(request.pixels, 0, width, height, stride, bytesPerPixel);
    return request;
}

namespace {

// One byte of data with room for one descriptor beside it.
struct DescriptorMessage
{
    // Ancillary data on a stream socket needs at least one ordinary byte to travel with.
    // receiveDescriptor() checks that one byte came, not its value.
    char byte = 'F';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    DescriptorMessage()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
    }
    // The members point at each other, so a copy would still refer to the buffers of its source.
    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;
};

} // namespace

bool sendDescriptor(int socket, int descriptor)
{
    DescriptorMessage out;
    cmsghdr *header = CMSG_FIRSTHDR(&out.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    for (;;) {
        // With MSG_NOSIGNAL a closed peer shows up as an error and thus as false, instead of a
        // SIGPIPE that could end the process. The sender's own descriptor remains open either way.
        const ssize_t sent = ::sendmsg(socket, &out.message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent == 1;
    }
}

int receiveDescriptor(int socket)
{
    DescriptorMessage in;
    msghdr &message = in.message;
    ssize_t received;
    do {
        // Marks the received descriptor close-on-exec as it arrives, leaving no gap in which a
        // program started meanwhile could inherit it.
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received != 1)
        return -1;
    int descriptor = -1;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // Alignment in CMSG_SPACE can leave room for more than the one int asked for: 8 data bytes
        // make 8 / 4 = 2 descriptors. Each is already open in this process, so it has to be kept
        // or closed.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (descriptor < 0)
                descriptor = passed;
            else
                ::close(passed); // one file per call; any more are closed
        }
    }
    // Truncation means that some control data was dropped, so the whole message is refused and a
    // descriptor already taken is closed.
    if (message.msg_flags & MSG_CTRUNC) {
        if (descriptor >= 0)
            ::close(descriptor);
        return -1;
    }
    return descriptor;
}

std::optional<Request> decodeRequest(const QByteArray &payload)
{
    QDataStream stream(payload);
    Request request;
    qint32 width = 0, height = 0, stride = 0, bytesPerPixel = 0;
    stream >> request.id >> width >> height >> stride >> bytesPerPixel;
    if (stream.status() != QDataStream::Ok || !validFields(width, height, stride, bytesPerPixel))
        return std::nullopt;
    // The fields end at 24, and the rest must be exactly the pixels: a gray image of 5 × 2 has
    // stride 8, so 16 bytes follow and the payload is 40 long.
    const qint64 offset = stream.device()->pos();
    if (payload.size() - offset != static_cast<qint64>(stride) * height)
        return std::nullopt;
    // The image reads the payload's bytes in place; the request keeps them.
    request.pixels = payload;
    request.image = requestImage(request.pixels, offset, width, height, stride, bytesPerPixel);
    return request;
}

QByteArray encodeId(quint64 id)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << id;
    return payload;
}

std::optional<quint64> decodeId(const QByteArray &payload)
{
    QDataStream stream(payload);
    quint64 id = 0;
    stream >> id;
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    return id;
}

QByteArray encodeResult(quint64 id, const RecognizedText &text)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // Each count goes ahead of its items, lines first and the words nested in each line.
    // decodeResult() relies on this order.
    stream << id << quint32(text.lines.size());
    for (const RecognizedLine &line : text.lines) {
        stream << line.text << line.rect << line.confidence << quint32(line.words.size());
        for (const RecognizedWord &word : line.words)
            stream << word;
    }
    return payload;
}

std::optional<std::pair<quint64, RecognizedText>> decodeResult(const QByteArray &payload)
{
    QDataStream stream(payload);
    quint64 id = 0;
    quint32 lineCount = 0;
    stream >> id >> lineCount;
    if (stream.status() != QDataStream::Ok || lineCount > maximumItems)
        return std::nullopt;
    RecognizedText text;
    // Items are appended as they are read and no space is reserved from the count, so a count
    // beyond the actual data ends at the first failed read instead of a large allocation.
    for (quint32 i = 0; i < lineCount; ++i) {
        RecognizedLine line;
        quint32 wordCount = 0;
        stream >> line.text >> line.rect >> line.confidence >> wordCount;
        if (stream.status() != QDataStream::Ok || wordCount > maximumItems)
            return std::nullopt;
        for (quint32 j = 0; j < wordCount; ++j) {
            RecognizedWord word;
            if (!readWord(stream, word))
                return std::nullopt;
            line.words.push_back(std::move(word));
        }
        text.lines.push_back(std::move(line));
    }
    // Left-over bytes mean that counts and content disagree, so the whole result is dropped.
    if (!stream.atEnd())
        return std::nullopt;
    return std::make_pair(id, std::move(text));
}

QByteArray encodeLanguages(const QStringList &languages)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << languages;
    return payload;
}

std::optional<QStringList> decodeLanguages(const QByteArray &payload)
{
    QDataStream stream(payload);
    QStringList languages;
    stream >> languages;
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    return languages;
}

} // namespace OcrProtocol
