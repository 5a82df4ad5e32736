// ostrani-ocr: recognises text for the program. Reads framed requests on its
// standard input and answers on its standard output (see OcrProtocol.h). The
// first frame it writes lists the languages it loaded; an empty list means
// it has no usable language data and ends.
//
//     ostrani-ocr LANGUAGE... [--later LANGUAGE...]
//
// LANGUAGE is an identifier such as en-US or zh-Hans. The languages after
// --later are loaded only when the first ones leave lines unread.

#include "TesseractEngine.h"

#include "text/OcrProtocol.h"
#include "text/RecognitionLanguages.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex outputMutex;

bool writeAll(const QByteArray &bytes)
{
    std::lock_guard lock(outputMutex);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Requests wait here for the recognition thread; a cancel message for the
// running one raises its flag, one for a waiting one removes it (and the
// caller answers for it: the program waits for an answer to every request).
struct Work
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<OcrProtocol::Request> waiting;
    quint64 running = 0;
    std::atomic<bool> cancelRunning{false};

    // Whether a waiting request was removed.
    bool cancel(quint64 id)
    {
        std::lock_guard lock(mutex);
        if (running == id)
            cancelRunning = true;
        return std::erase_if(waiting, [id](const OcrProtocol::Request &request) { return request.id == id; }) > 0;
    }
};

// How long the helper waits for the next request before it gives the
// memory of the last ones back: long enough for someone paging through
// photos, short against the time a shown photo is looked at.
constexpr std::chrono::seconds restBeforeRelease{10};

void recognizeLoop(TesseractEngine &engine, Work &work)
{
    bool released = true;
    for (;;) {
        OcrProtocol::Request request;
        {
            std::unique_lock lock(work.mutex);
            const auto ready = [&] { return !work.waiting.empty(); };
            if (!released && !work.changed.wait_for(lock, restBeforeRelease, ready)) {
                lock.unlock();
                engine.releaseMemory();
                released = true;
                continue;
            }
            work.changed.wait(lock, ready);
            released = false;
            request = std::move(work.waiting.front());
            work.waiting.pop_front();
            work.running = request.id;
            work.cancelRunning = false;
        }
        const quint64 id = request.id;
        const RecognizedText text = engine.recognize(std::move(request), work.cancelRunning);
        bool cancelled = false;
        {
            std::lock_guard lock(work.mutex);
            cancelled = work.cancelRunning;
            work.running = 0;
        }
        const bool written = cancelled
            ? writeAll(OcrProtocol::frame(OcrProtocol::Kind::failed, OcrProtocol::encodeId(id)))
            : writeAll(OcrProtocol::frame(OcrProtocol::Kind::result, OcrProtocol::encodeResult(id, text)));
        if (!written)
            return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QStringList identifiers, later;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromUtf8(argv[i]);
        if (argument == QLatin1String("--later")) {
            for (++i; i < argc; ++i)
                later.append(QString::fromUtf8(argv[i]));
            break;
        }
        identifiers.append(argument);
    }
    const QString folder = RecognitionLanguages::dataFolder();
    const QStringList codes = RecognitionLanguages::installedCodes(identifiers, folder);
    QStringList laterCodes;
    for (const QString &code : RecognitionLanguages::installedCodes(identifiers + later, folder))
        if (!codes.contains(code))
            laterCodes.append(code);
    TesseractEngine engine(folder, codes, laterCodes);
    const QStringList loaded = engine.isLoaded() ? codes : QStringList();
    if (!writeAll(OcrProtocol::frame(OcrProtocol::Kind::ready, OcrProtocol::encodeLanguages(loaded))) || loaded.isEmpty())
        return loaded.isEmpty() ? 2 : 1;

    // Pixels arrive in one large frame: a larger pipe takes fewer turns.
    ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
    // The program passes shared-memory files on a socket at descriptor 3.
    struct stat side;
    const int sideSocket = ::fstat(3, &side) == 0 && S_ISSOCK(side.st_mode) ? 3 : -1;
    Work work;
    std::thread recognizer([&] { recognizeLoop(engine, work); });
    QByteArray buffer;
    for (;;) {
        // Reads go straight into the buffer; once a frame's length is known
        // the buffer takes all of it, so that its pixels are copied once.
        qsizetype wanted = 1 << 20;
        if (buffer.size() >= OcrProtocol::headerSize) {
            const qsizetype whole = OcrProtocol::headerSize + qFromBigEndian<quint32>(buffer.constData() + 4);
            if (whole <= qsizetype(OcrProtocol::headerSize + OcrProtocol::requestCap))
                wanted = std::max(wanted, whole - buffer.size());
        }
        const qsizetype used = buffer.size();
        buffer.resize(used + wanted);
        const ssize_t count = ::read(STDIN_FILENO, buffer.data() + used, static_cast<size_t>(wanted));
        buffer.resize(used + std::max<qsizetype>(count, 0));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        OcrProtocol::Frame frame;
        OcrProtocol::ReadStatus status;
        while ((status = OcrProtocol::takeFrame(buffer, OcrProtocol::requestCap, frame))
               == OcrProtocol::ReadStatus::complete) {
            if (frame.kind == OcrProtocol::Kind::cancel) {
                const std::optional<quint64> id = OcrProtocol::decodeId(frame.payload);
                if (id && work.cancel(*id)
                    && !writeAll(OcrProtocol::frame(OcrProtocol::Kind::failed, OcrProtocol::encodeId(*id)))) {
                    status = OcrProtocol::ReadStatus::invalid; // the program is gone
                    break;
                }
            } else if (frame.kind == OcrProtocol::Kind::recognize
                       || frame.kind == OcrProtocol::Kind::recognizeShared) {
                std::optional<OcrProtocol::Request> request;
                if (frame.kind == OcrProtocol::Kind::recognize) {
                    request = OcrProtocol::decodeRequest(frame.payload);
                } else {
                    // Its pixels' file was sent on the side socket first.
                    const int file = OcrProtocol::receiveDescriptor(sideSocket);
                    request = OcrProtocol::decodeSharedRequest(frame.payload, file);
                    if (file >= 0)
                        ::close(file);
                }
                if (!request) {
                    status = OcrProtocol::ReadStatus::invalid;
                    break;
                }
                std::lock_guard lock(work.mutex);
                work.waiting.push_back(std::move(*request));
                work.changed.notify_one();
            }
        }
        if (status == OcrProtocol::ReadStatus::invalid)
            break;
    }
    // The program went away or spoke out of format: nothing is left to answer
    // or keep, so the helper ends now, also in the middle of a recognition.
    recognizer.detach();
    std::_Exit(0);
}
