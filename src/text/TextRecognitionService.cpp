/*
 * Runs text recognition in a helper process and hands each result back as a future. recognize()
 * queues a request and has its pixels prepared on a worker thread; sendNext() gives the front
 * request to the helper, one at a time; readOutput() cuts the reply stream into frames, and
 * handleFrame() settles the promise and lets finishCurrent() move on. A helper that hangs, dies or
 * answers out of format is dropped, and waiting requests go to a new one if it had come up. The
 * state has no lock, so recognize() must be called on the service's own thread.
 */
#include "text/TextRecognitionService.h"

#include "platform/ChildLifetime.h"
#include "text/OcrProtocol.h"
#include "text/RecognitionLanguages.h"
#include "text/TextBlockLayout.h"
#include "text/TextRecognitionError.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QThreadPool>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An image thinner than this holds no readable text.
constexpr int minimumSide = 4;
// Larger images are scaled down to this many pixels before sending.
constexpr qint64 maximumPixels = 64LL * 1024 * 1024;
// How often a running request's token is looked at.
constexpr int cancelPollMilliseconds = 5;

// The future is already finished when returned, so a request refused at the door reaches the
// caller the same way as one that fails later.
QFuture<RecognizedText> failedFuture(std::exception_ptr error)
{
    QPromise<RecognizedText> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

QFuture<RecognizedText> emptyFuture()
{
    QPromise<RecognizedText> promise;
    promise.start();
    promise.addResult(RecognizedText());
    promise.finish();
    return promise.future();
}

// Closing the last descriptor of a shared-memory file frees its pages, tens
// of milliseconds for a large image: never on the thread that drops the last
// reference, which is often the main thread.
void closeInBackground(int descriptor)
{
    // The pool is never deleted, so no destructor waits for its thread when the program exits.
    static auto *closing = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    closing->start([descriptor] { ::close(descriptor); });
}

// Undoes the shrinking done before sending, so callers get boxes in pixels of their own image: at
// scale 0.5, an x of 100 becomes 200.
RecognizedText scaledBack(RecognizedText text, double scale)
{
    if (scale == 1.0)
        return text;
    const auto back = [scale](const QRectF &rect) {
        return QRectF(rect.x() / scale, rect.y() / scale, rect.width() / scale, rect.height() / scale);
    };
    for (RecognizedLine &line : text.lines) {
        line.rect = back(line.rect);
        for (RecognizedWord &word : line.words)
            word.rect = back(word.rect);
    }
    return text;
}

} // namespace

TextRecognitionService::TextRecognitionService(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    if (m_options.program.isEmpty())
        m_options.program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ostrani-ocr"));
    m_cancelPoll.setInterval(cancelPollMilliseconds);
    connect(&m_cancelPoll, &QTimer::timeout, this, &TextRecognitionService::watchCancellation);
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &TextRecognitionService::helperFailed);
    // With a single thread the images are prepared in the order they were queued, and only one is
    // scaled or copied at a time.
    m_preparing.setMaxThreadCount(1);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &TextRecognitionService::endIdleHelper);
}

TextRecognitionService::~TextRecognitionService()
{
    // Disconnecting comes first: the wait below could otherwise deliver the process's signals to a
    // service that is being destroyed.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
        delete m_process;
    }
    closeSideSocket();
    const auto cancelled = std::make_exception_ptr(CancelledError());
    // Whoever still waits on a future gets a cancellation. A request already answered by
    // watchCancellation() is left out, since its promise is finished.
    if (m_current && !m_currentAnswered) {
        m_current->promise->setException(cancelled);
        m_current->promise->finish();
    }
    for (Pending &pending : m_waiting) {
        pending.promise->setException(cancelled);
        pending.promise->finish();
    }
}

TextRecognitionService::Options TextRecognitionService::programOptions(bool lowPriority)
{
    Options options;
    const QStringList preferred = QLocale::system().uiLanguages();
    options.languages = RecognitionLanguages::firstFor(preferred);
    // The remaining languages keep their order: with A first and A, B, C ordered, the later ones
    // are B and C.
    for (const QString &identifier : RecognitionLanguages::orderedFor(preferred))
        if (!options.languages.contains(identifier))
            options.laterLanguages.append(identifier);
    options.lowPriority = lowPriority;
    return options;
}

TextRecognitionService &TextRecognitionService::shared()
{
    // Never deleted, so the destructor does not run for it; the tie to the parent process made in
    // startHelper() ends its helper.
    static auto *service = new TextRecognitionService(programOptions(false));
    return *service;
}

// A second service with its own queue and helper, so its work does not hold up requests to
// shared(). It runs at lower priority and lets its helper go after a rest.
TextRecognitionService &TextRecognitionService::background()
{
    static auto *service = [] {
        TextRecognitionService::Options options = programOptions(true);
        options.endAfterIdle = helperRestTime;
        return new TextRecognitionService(options);
    }();
    return *service;
}

// Looks only at the first languages, not the later ones, and asks again at each call, so data
// installed meanwhile is noticed.
bool TextRecognitionService::isAvailable() const
{
    return !RecognitionLanguages::installedCodes(m_options.languages, RecognitionLanguages::dataFolder()).isEmpty();
}

qint64 TextRecognitionService::helperProcessId() const
{
    return m_process ? m_process->processId() : 0;
}

QFuture<RecognizedText> TextRecognitionService::recognize(const QImage &image, CancellationToken token,
                                                          std::optional<int> longestSide)
{
    // The order of these checks decides the answer: cancellation wins over everything, and a tiny
    // image gives an empty result even when no language data is installed.
    if (token.isCancelled())
        return failedFuture(std::make_exception_ptr(CancelledError()));
    if (image.isNull() || std::min(image.width(), image.height()) < minimumSide)
        return emptyFuture();
    if (!isAvailable())
        return failedFuture(std::make_exception_ptr(TextRecognitionError::unavailable()));
    m_idle.stop();
    Pending pending;
    pending.id = m_nextId++;
    pending.token = token;
    const qint64 pixels = static_cast<qint64>(image.width()) * image.height();
    const int longest = std::max(image.width(), image.height());
    // The square root turns a pixel ratio into a side ratio: 16384 x 16384 is four times the pixel
    // limit, so that limit gives 0.5 and 8192 x 8192. The smaller of the two factors keeps both
    // limits.
    if (pixels > maximumPixels || longest > OcrProtocol::maximumSide)
        pending.scale = std::min(std::sqrt(static_cast<double>(maximumPixels) / static_cast<double>(pixels)),
                                 static_cast<double>(OcrProtocol::maximumSide) / longest);
    // The caller's limit can only shrink further: a longest side of 3000 with a limit of 1500
    // gives at most 0.5. Zero or a negative limit counts as none.
    if (longestSide && *longestSide > 0 && longest > *longestSide)
        pending.scale = std::min(pending.scale, static_cast<double>(*longestSide) / longest);
    pending.frame = QtConcurrent::run(&m_preparing, [image, token, id = pending.id, scale = pending.scale] {
        // A request cancelled meanwhile is dropped unsent.
        if (token.isCancelled())
            return Prepared();
        // The lower bound of 1 keeps a thin image from vanishing: 10000 x 4 at scale 0.1 would
        // otherwise get a height of 0.
        const QImage sent = scale == 1.0
            ? image
            : image.scaled(std::max(1, static_cast<int>(image.width() * scale)),
                           std::max(1, static_cast<int>(image.height() * scale)), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
        // Large images travel in a shared-memory file. When that file cannot be made, the code
        // falls through and puts the pixels in the frame itself.
        if (static_cast<qint64>(sent.width()) * sent.height() >= OcrProtocol::sharedPixelsFrom) {
            if (std::optional<OcrProtocol::SharedRequest> shared = OcrProtocol::sharedRequestFrame(id, sent)) {
                const int file = shared->descriptor;
                // The descriptor belongs to this pointer: whichever copy goes last closes it, also
                // when the request is dropped unsent.
                return Prepared{std::move(shared->frame), std::shared_ptr<const int>(new int(file), [](const int *held) {
                                    closeInBackground(*held);
                                    delete held;
                                })};
            }
        }
        return Prepared{OcrProtocol::requestFrame(id, sent), nullptr};
    });
    pending.promise = std::make_shared<QPromise<RecognizedText>>();
    pending.promise->start();
    // Both futures are taken before pending is moved into the queue, which leaves it without them.
    QFuture<RecognizedText> future = pending.promise->future();
    QFuture<Prepared> prepared = pending.frame;
    m_waiting.push_back(std::move(pending));
    // Pixels ready before this line run the continuation at once, here:
    // sending still waits for the event loop.
    prepared.then(this, [this](const Prepared &) {
        QMetaObject::invokeMethod(this, [this] { sendNext(); }, Qt::QueuedConnection);
    });
    // The request leaves once its pixels are ready, from the event loop;
    // the helper starts meanwhile.
    if (!m_process)
        startHelper();
    return future;
}

// Image and token are taken by value because the coroutine outlives the call: references could
// dangle by the time co_await resumes.
QCoro::Task<QString> TextRecognitionService::recognizeText(QImage image, CancellationToken token)
{
    QFuture<RecognizedText> future = recognize(image, token);
    const RecognizedText text = co_await future;
    co_return text.plainText();
}

QCoro::Task<std::vector<TextBlock>> TextRecognitionService::recognizeTextBlocks(QImage image,
                                                                                  CancellationToken token)
{
    QFuture<RecognizedText> future = recognize(image, token);
    const RecognizedText text = co_await future;
    std::vector<TextBlockLayout::Line> lines;
    for (const RecognizedLine &line : text.lines)
        lines.push_back({line.text, line.rect});
    // The boxes are already scaled back, so they match the size of the full image given here and
    // the pixels sampled below.
    std::vector<TextBlock> blocks = TextBlockLayout::groupLinesIntoBlocks(lines, image.width(), image.height());
    // Cancellation may have come after the result; this spares the colour sampling.
    token.throwIfCancelled();
    co_return TextBlockLayout::colourBlocks(std::move(blocks), image);
}

void TextRecognitionService::startHelper()
{
    m_ready = false;
    m_buffer.clear();
    m_process = new QProcess(this);
    m_process->setProgram(m_options.program);
    QStringList arguments = m_options.languages;
    if (!m_options.laterLanguages.isEmpty())
        arguments << QStringLiteral("--later") << m_options.laterLanguages;
    m_process->setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    // Idle OpenMP threads sleep instead of spinning.
    environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    m_process->setProcessEnvironment(environment);
    // Standard output carries only protocol frames; what the helper prints as errors goes to the
    // program's own error stream.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Shared-memory files go to the helper on a socket it finds as its
    // descriptor 3.
    closeSideSocket();
    // Close-on-exec keeps both ends out of other programs started from here. If no pair can be
    // made, the helper still starts, but a request with a file fails in sendNext().
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        ends[0] = ends[1] = -1;
    m_sideSocket = ends[0];
    const int helperEnd = ends[1];
    const bool lowPriority = m_options.lowPriority;
    // Read before the fork, as the child would get its own id. The modifier captures plain values
    // and so does not touch the service.
    const pid_t parent = ::getpid();
    m_process->setChildProcessModifier([helperEnd, lowPriority, parent] {
        // Only async-signal-safe calls between fork and exec. The helper
        // never outlives the program, however the program ends. The copy
        // dup2 makes stays open across exec; a socket already at 3 is kept
        // open by clearing its close-on-exec flag.
        endWithParent(parent);
        if (helperEnd == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (helperEnd >= 0)
            ::dup2(helperEnd, 3);
        if (lowPriority) {
            [[maybe_unused]] const int ignored = ::nice(10);
        }
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this, &TextRecognitionService::readOutput);
    connect(m_process, &QProcess::finished, this, &TextRecognitionService::helperEnded);
    // A process that fails to start emits no finished signal, so this error must lead to the same
    // handling. Other errors are left to finished or the watchdog.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            helperEnded();
    });
    m_process->start(QIODevice::ReadWrite);
    // Only after start(), which has forked by now: closed sooner, the child would have nothing to
    // duplicate.
    if (helperEnd >= 0)
        ::close(helperEnd);
}

void TextRecognitionService::closeSideSocket()
{
    if (m_sideSocket >= 0)
        ::close(m_sideSocket);
    m_sideSocket = -1;
}

// Safe to call at any time: each early return leaves the queue as it is, and the event it waits
// for (pixels ready, helper ready, request finished) calls it again.
void TextRecognitionService::sendNext()
{
    if (m_current)
        return;
    // Only the front is looked at; a cancelled request behind a live one is dropped when it gets
    // there.
    while (!m_waiting.empty() && m_waiting.front().token.isCancelled()) {
        Pending cancelled = std::move(m_waiting.front());
        m_waiting.pop_front();
        cancelled.promise->setException(std::make_exception_ptr(CancelledError()));
        cancelled.promise->finish();
    }
    // A later request whose pixels are ready does not overtake the front one.
    if (m_waiting.empty() || !m_waiting.front().frame.isFinished())
        return;
    if (!m_process) {
        startHelper();
        return;
    }
    if (!m_ready)
        return;
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_currentAnswered = false;
    m_cancelSent = false;
    const Prepared prepared = m_current->frame.result();
    // The request would otherwise hold its pixels for as long as the helper works; the local copy
    // lets them go on return.
    m_current->frame = QFuture<Prepared>();
    if (prepared.file) {
        // The file goes first: the helper takes it as it reads the frame.
        if (m_sideSocket < 0 || !OcrProtocol::sendDescriptor(m_sideSocket, *prepared.file)) {
            // m_current is already set, so this fails the request that could not be sent and moves
            // on to the next.
            helperFailed();
            return;
        }
        ++m_requestsShared;
    }
    m_process->write(prepared.frame);
    ++m_requestsSent;
    m_cancelPoll.start();
    // Not restarted on cancellation, so a helper that ignores a cancel is still ended by the same
    // deadline.
    m_watchdog.start(m_options.timeout);
}

void TextRecognitionService::watchCancellation()
{
    if (!m_current || m_cancelSent || !m_current->token.isCancelled())
        return;
    m_cancelSent = true;
    m_process->write(OcrProtocol::frame(OcrProtocol::Kind::cancel, OcrProtocol::encodeId(m_current->id)));
    // The caller hears at once; the helper's answer is still awaited before
    // the next request goes out.
    m_current->promise->setException(std::make_exception_ptr(CancelledError()));
    m_current->promise->finish();
    // From here on the helper's reply only frees the slot; finishing the promise again is ruled
    // out by this flag.
    m_currentAnswered = true;
}

void TextRecognitionService::readOutput()
{
    if (!m_process)
        return;
    m_buffer.append(m_process->readAllStandardOutput());
    // One read can bring several frames or part of one. Complete frames are handled here, and the
    // rest stays in m_buffer for the next read.
    for (;;) {
        OcrProtocol::Frame frame;
        const OcrProtocol::ReadStatus status = OcrProtocol::takeFrame(m_buffer, OcrProtocol::replyCap, frame);
        if (status == OcrProtocol::ReadStatus::incomplete)
            return;
        if (status == OcrProtocol::ReadStatus::invalid) {
            helperFailed();
            return;
        }
        handleFrame(static_cast<quint32>(frame.kind), frame.payload);
        // The frame may have led to helperFailed(). If that already started a new helper,
        // startHelper() has emptied the buffer and the loop ends as incomplete.
        if (!m_process)
            return;
    }
}

void TextRecognitionService::handleFrame(quint32 kind, const QByteArray &payload)
{
    switch (static_cast<OcrProtocol::Kind>(kind)) {
    case OcrProtocol::Kind::ready: {
        const std::optional<QStringList> languages = OcrProtocol::decodeLanguages(payload);
        // Ready is accepted once per helper; a second one means the stream is out of step.
        if (m_ready || !languages) {
            helperFailed();
            return;
        }
        if (languages->isEmpty()) {
            // No usable language data: every waiting request fails.
            for (Pending &pending : m_waiting) {
                pending.promise->setException(std::make_exception_ptr(TextRecognitionError::unavailable()));
                pending.promise->finish();
            }
            m_waiting.clear();
            return;
        }
        m_ready = true;
        sendNext();
        return;
    }
    case OcrProtocol::Kind::result: {
        auto result = OcrProtocol::decodeResult(payload);
        // With one request out at a time, a result must carry the current id; any other is a
        // protocol failure.
        if (!m_current || !result || result->first != m_current->id) {
            helperFailed();
            return;
        }
        if (!m_currentAnswered) {
            // The token can be cancelled between two polls; cancellation then wins over a finished
            // result.
            if (m_current->token.isCancelled())
                m_current->promise->setException(std::make_exception_ptr(CancelledError()));
            else
                m_current->promise->addResult(scaledBack(std::move(result->second), m_current->scale));
            m_current->promise->finish();
        }
        // No error to pass: the promise is settled, and only the slot and timers remain to be
        // cleared.
        finishCurrent(nullptr);
        return;
    }
    // Ends this request but keeps the helper running. The token tells a stop on request from a
    // real failure, and finishCurrent() ignores the error if the caller has been answered.
    case OcrProtocol::Kind::failed: {
        const std::optional<quint64> id = OcrProtocol::decodeId(payload);
        if (!m_current || !id || *id != m_current->id) {
            helperFailed();
            return;
        }
        if (m_current->token.isCancelled())
            ++m_requestsStoppedEarly;
        finishCurrent(m_current->token.isCancelled() ? std::make_exception_ptr(CancelledError())
                                                     : std::make_exception_ptr(TextRecognitionError::stopped()));
        return;
    }
    // These have no place in the helper's output; like values outside the enum, they end in
    // helperFailed().
    case OcrProtocol::Kind::recognize:
    case OcrProtocol::Kind::recognizeShared:
    case OcrProtocol::Kind::cancel:
        break;
    }
    helperFailed();
}

void TextRecognitionService::finishCurrent(std::exception_ptr error)
{
    m_cancelPoll.stop();
    m_watchdog.stop();
    if (m_current && !m_currentAnswered && error) {
        m_current->promise->setException(error);
        m_current->promise->finish();
    }
    // Must precede sendNext(), which does nothing while a request is current.
    m_current.reset();
    m_currentAnswered = false;
    sendNext();
    // The rest begins only if sendNext() found nothing more to do; the next request that is queued
    // stops the timer.
    if (!m_current && m_waiting.empty() && m_process && m_options.endAfterIdle)
        m_idle.start(*m_options.endAfterIdle);
}

// Lets the helper go without killing or waiting for it. The pointer is cleared at once, so a new
// request starts a fresh helper while the old one winds down.
void TextRecognitionService::endIdleHelper()
{
    if (m_current || !m_waiting.empty() || !m_process)
        return;
    QProcess *process = m_process;
    m_process = nullptr;
    // Without this, the old process's finished signal would reach helperEnded() and be taken for
    // the end of a newer helper.
    process->disconnect(this);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->closeWriteChannel();
    closeSideSocket();
    m_ready = false;
    m_buffer.clear();
}

// Gives up on a helper that missed its deadline, broke the protocol or could not be sent a file.
// The wait blocks this thread for up to a second.
void TextRecognitionService::helperFailed()
{
    if (m_process) {
        QProcess *process = m_process;
        m_process = nullptr;
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
        // Deletion is put off because this can run inside one of the process's own signals, by way
        // of readOutput().
        process->deleteLater();
    }
    closeSideSocket();
    m_ready = false;
    // The request that was running fails; waiting ones go to a new helper.
    finishCurrent(std::make_exception_ptr(TextRecognitionError::stopped()));
}

void TextRecognitionService::helperEnded()
{
    // What it wrote before it ended still counts.
    readOutput();
    if (!m_process)
        return;
    // Kept before the reset below, as it decides whether waiting requests fail or get a new
    // helper.
    const bool wasReady = m_ready;
    QProcess *process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    process->deleteLater();
    closeSideSocket();
    m_ready = false;
    if (!wasReady) {
        // It never came up: nothing would start it better a second time.
        const auto error = std::make_exception_ptr(isAvailable() ? TextRecognitionError::stopped()
                                                                 : TextRecognitionError::unavailable());
        // Emptying the queue also breaks a loop: finishCurrent() would otherwise start the same
        // helper again, and again after each failure.
        for (Pending &pending : m_waiting) {
            pending.promise->setException(error);
            pending.promise->finish();
        }
        m_waiting.clear();
    }
    finishCurrent(std::make_exception_ptr(TextRecognitionError::stopped()));
}
