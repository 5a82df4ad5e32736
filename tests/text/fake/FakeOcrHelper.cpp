// Speaks the helper's protocol and answers each request as
// OSTRANI_FAKE_OCR_MODE says: "oversize" (a reply over the size cap),
// "short" (a reply naming more words than it holds), "hang" (no reply),
// "stubborn" (no reply, and it runs on after its input ends), anything else
// a good reply with the line "fake".

#include "text/OcrProtocol.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <cstdlib>

#include <unistd.h>

namespace {

void writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            std::exit(1);
        done += written;
    }
}

QByteArray reply(quint64 id, const QByteArray &mode)
{
    if (mode == "oversize") {
        QByteArray header(OcrProtocol::headerSize, Qt::Uninitialized);
        qToBigEndian<quint32>(static_cast<quint32>(OcrProtocol::Kind::result), header.data());
        qToBigEndian<quint32>(OcrProtocol::replyCap + 1, header.data() + 4);
        return header;
    }
    if (mode == "short") {
        QByteArray payload;
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream << id << quint32(1) << QStringLiteral("fake") << QRectF(0, 0, 10, 10) << 90.0 << quint32(3)
               << QStringLiteral("fake") << QRectF(0, 0, 10, 10) << 90.0;
        return OcrProtocol::frame(OcrProtocol::Kind::result, payload);
    }
    RecognizedText text;
    text.lines.push_back({QStringLiteral("fake"), QRectF(0, 0, 10, 10), 90, {}});
    return OcrProtocol::frame(OcrProtocol::Kind::result, OcrProtocol::encodeResult(id, text));
}

} // namespace

int main()
{
    const QByteArray mode = qgetenv("OSTRANI_FAKE_OCR_MODE");
    writeAll(OcrProtocol::frame(OcrProtocol::Kind::ready, OcrProtocol::encodeLanguages({QStringLiteral("eng")})));
    QByteArray buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count <= 0) {
            while (mode == "stubborn")
                ::pause();
            return 0;
        }
        buffer.append(chunk, count);
        OcrProtocol::Frame frame;
        while (OcrProtocol::takeFrame(buffer, OcrProtocol::requestCap, frame) == OcrProtocol::ReadStatus::complete) {
            if (frame.kind != OcrProtocol::Kind::recognize || mode == "hang" || mode == "stubborn")
                continue;
            const auto request = OcrProtocol::decodeRequest(frame.payload);
            if (!request)
                return 2;
            writeAll(reply(request->id, mode));
        }
    }
}
