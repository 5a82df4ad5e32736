#include "text/OcrProtocol.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace OcrProtocol {

namespace {

// Lines and words a reply may name at most; a payload claiming more is out
// of format before anything is read.
constexpr quint32 maximumItems = 1u << 20;

bool knownKind(std::uint32_t kind)
{
    switch (static_cast<Kind>(kind)) {
    case Kind::ready:
    case Kind::recognize:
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

ReadStatus takeFrame(QByteArray &buffer, std::uint32_t cap, Frame &out)
{
    if (buffer.size() < headerSize)
        return ReadStatus::incomplete;
    const quint32 kind = qFromBigEndian<quint32>(buffer.constData());
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + 4);
    if (!knownKind(kind) || length > cap)
        return ReadStatus::invalid;
    if (static_cast<quint64>(buffer.size()) < headerSize + static_cast<quint64>(length))
        return ReadStatus::incomplete;
    out.kind = static_cast<Kind>(kind);
    if (buffer.size() == headerSize + static_cast<qsizetype>(length)) {
        // The usual case for large requests: the frame is all there is.
        buffer.remove(0, headerSize);
        out.payload = std::move(buffer);
        buffer = QByteArray();
    } else {
        out.payload = buffer.mid(headerSize, length);
        buffer.remove(0, headerSize + length);
    }
    return ReadStatus::complete;
}

QByteArray requestFrame(const Request &request)
{
    const QImage &image = request.image;
    constexpr int fieldsSize = 8 + 4 + 4 + 4;
    const qsizetype pixelsSize = image.sizeInBytes();
    QByteArray bytes(headerSize + fieldsSize + pixelsSize, Qt::Uninitialized);
    char *out = bytes.data();
    qToBigEndian<quint32>(static_cast<quint32>(Kind::recognize), out);
    qToBigEndian<quint32>(static_cast<quint32>(fieldsSize + pixelsSize), out + 4);
    // The fields as QDataStream writes them (big-endian), then the raw rows.
    qToBigEndian<quint64>(request.id, out + headerSize);
    qToBigEndian<qint32>(image.width(), out + headerSize + 8);
    qToBigEndian<qint32>(image.height(), out + headerSize + 12);
    qToBigEndian<qint32>(static_cast<qint32>(image.bytesPerLine()), out + headerSize + 16);
    std::memcpy(out + headerSize + fieldsSize, image.constBits(), static_cast<size_t>(pixelsSize));
    return bytes;
}

std::optional<Request> decodeRequest(const QByteArray &payload)
{
    QDataStream stream(payload);
    Request request;
    qint32 width = 0, height = 0, stride = 0;
    stream >> request.id >> width >> height >> stride;
    if (stream.status() != QDataStream::Ok || width <= 0 || height <= 0 || width > maximumSide
        || height > maximumSide || stride < width * 4 || stride % 4 != 0)
        return std::nullopt;
    const qint64 offset = stream.device()->pos();
    if (payload.size() - offset != static_cast<qint64>(stride) * height)
        return std::nullopt;
    // The image reads the payload's bytes in place; the request keeps them.
    request.pixels = payload;
    request.image = QImage(reinterpret_cast<const uchar *>(request.pixels.constData() + offset), width, height, stride,
                           QImage::Format_ARGB32);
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
