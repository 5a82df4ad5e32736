#pragma once

#include "text/RecognizedText.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>

// The messages between the program and its text recognition helper
// (ostrani-ocr), framed on the helper's standard input and output. A frame is
// a 4-byte kind, a 4-byte payload length (both big-endian) and the payload.
// Readers refuse a frame whose length is over the cap before reading it, and
// a payload that ends early or names more items than it holds.
namespace OcrProtocol {

enum class Kind : std::uint32_t {
    // helper → program, first frame: the languages it loaded (none: unusable)
    ready = 0x52445931,
    // program → helper: recognise these pixels
    recognize = 0x52454331,
    // program → helper: recognise the pixels of the shared-memory file sent
    // just before on the helper's side socket (its descriptor 3)
    recognizeShared = 0x52454353,
    // program → helper: stop the running recognition, if it is this one
    cancel = 0x434e4331,
    // helper → program: the text of one request
    result = 0x52534c31,
    // helper → program: the request ended without text (cancelled or failed)
    failed = 0x46414931,
};

constexpr int headerSize = 8;
// Requests carry at most this many bytes of pixels (64 megapixels in colour).
constexpr std::uint32_t requestCap = 256u * 1024 * 1024 + 64;
// Replies hold words and boxes only.
constexpr std::uint32_t replyCap = 16u * 1024 * 1024;
// No image side beyond this is sent.
constexpr int maximumSide = 32768;

struct Frame
{
    Kind kind;
    QByteArray payload;
};

QByteArray frame(Kind kind, const QByteArray &payload);

enum class ReadStatus { incomplete, complete, invalid };

// Takes one frame off the front of buffer when it is whole. A length over cap
// or an unknown kind answers invalid and leaves the buffer as it was.
ReadStatus takeFrame(QByteArray &buffer, std::uint32_t cap, Frame &out);

// A recognition request, its transparency already flattened onto white:
// either one gray byte per pixel, or, for images in colour, 32-bit words
// 0xffRRGGBB (QImage's RGB32); rows of a stride that is a multiple of four
// bytes.
struct Request
{
    quint64 id = 0;
    QImage image; // Format_Grayscale8 or Format_RGB32
    // The bytes a decoded request's image reads in place.
    QByteArray pixels;
};

// The whole recognize frame for image (any format and size up to the caps),
// built in one allocation, each pixel flattened onto white on its way into
// the frame. An image whose pixels are all gray goes as gray bytes, a
// quarter of the size, which the engine reads exactly as it reads the same
// pixels in colour.
QByteArray requestFrame(quint64 id, const QImage &image);
std::optional<Request> decodeRequest(const QByteArray &payload);

// Pixels beyond this many bytes go through shared memory instead of the
// pipe, whose many small turns cost dearly on a busy machine.
constexpr qsizetype sharedPixelsFrom = 1 << 20;
// The same request with its pixels written to a new anonymous shared-memory
// file instead of the frame: the frame and the file's descriptor (the
// caller's to close), or nothing when no such file can be made.
struct SharedRequest
{
    QByteArray frame;
    int descriptor = -1;
};
std::optional<SharedRequest> sharedRequestFrame(quint64 id, const QImage &image);
// A recognizeShared payload with its pixels read (never mapped) from the
// file `descriptor`, which must hold exactly the pixels the payload names.
std::optional<Request> decodeSharedRequest(const QByteArray &payload, int descriptor);

// The descriptor passing of the side socket: one file per call.
bool sendDescriptor(int socket, int descriptor);
// The next descriptor sent on `socket`, or -1.
int receiveDescriptor(int socket);

QByteArray encodeId(quint64 id);
std::optional<quint64> decodeId(const QByteArray &payload);

QByteArray encodeResult(quint64 id, const RecognizedText &text);
// The id and text of a result; nothing when the payload is out of format.
std::optional<std::pair<quint64, RecognizedText>> decodeResult(const QByteArray &payload);

QByteArray encodeLanguages(const QStringList &languages);
std::optional<QStringList> decodeLanguages(const QByteArray &payload);

} // namespace OcrProtocol
