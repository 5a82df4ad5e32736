#pragma once

#include "platform/Cancellation.h"
#include "text/RecognizedText.h"
#include "text/TextBlock.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QProcess;

// The text recognizer of the process. Recognition runs in a helper process
// (ostrani-ocr), started on first use with its threads limited to one, kept
// between calls and started again after it died. Requests run one at a time
// in call order; results are never cached.
//
// The pixels are scaled, flattened and reduced to gray off the main thread.
// Every operation answers on the main thread. It fails with CancelledError
// when its token is cancelled (a request cancelled before it was sent never
// reaches the helper; one cancelled while running stops the helper's work),
// and with TextRecognitionError when the helper dies, hangs or answers out of
// format, or when no language data is installed. An image without text, and
// one too thin to hold any, gives no lines without asking the helper.
class TextRecognitionService : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // The helper program; empty: ostrani-ocr beside the running program.
        QString program;
        // Recognition languages, identifiers of RecognitionLanguages.
        QStringList languages;
        // Languages loaded only when `languages` leave lines unread (text
        // of another script), then read with all of them in this order.
        QStringList laterLanguages;
        // Run the helper at low priority (background analyses).
        bool lowPriority = false;
        // A request without an answer after this long counts as a hung helper.
        std::chrono::milliseconds timeout{std::chrono::minutes(3)};
        // With a time, the helper ends once it has had no request for that
        // long, giving its memory back; the next request starts it again.
        std::optional<std::chrono::milliseconds> endAfterIdle;
    };

    // The options of the program's instances: the helper beside the program
    // and the languages for the user's preferred languages.
    static Options programOptions(bool lowPriority);

    explicit TextRecognitionService(Options options, QObject *parent = nullptr);
    ~TextRecognitionService() override;

    // The instance for the program's text commands: the languages the user
    // prefers and English first, the other recognition languages when
    // those leave text unread.
    static TextRecognitionService &shared();
    // The second instance, at low priority, for the analyses of shown images;
    // its helper ends after helperRestTime without a request.
    static constexpr std::chrono::seconds helperRestTime{30};
    static TextRecognitionService &background();

    // Whether English language data is installed; without it every request
    // fails and the text features stay off.
    bool isAvailable() const;

    // Lines and words with boxes in pixels of image. With `longestSide` a
    // larger image is read scaled down to that many pixels on its longer
    // side (the boxes still come in the image's own pixels).
    QFuture<RecognizedText> recognize(const QImage &image, CancellationToken token = {},
                                      std::optional<int> longestSide = std::nullopt);
    // The lines' texts joined by line feeds.
    QCoro::Task<QString> recognizeText(QImage image, CancellationToken token = {});
    // The lines grouped into coloured blocks.
    QCoro::Task<std::vector<TextBlock>> recognizeTextBlocks(QImage image, CancellationToken token = {});

    // Requests written to a helper so far.
    int requestsSent() const { return m_requestsSent; }
    // Cancelled requests the helper gave up on before reading them through.
    int requestsStoppedEarly() const { return m_requestsStoppedEarly; }
    // Requests whose pixels went through shared memory.
    int requestsShared() const { return m_requestsShared; }
    // The running helper's process id, 0 when none runs.
    qint64 helperProcessId() const;

private:
    // A request ready to go: its frame, and the shared-memory file that
    // holds its pixels when they do not travel in the frame.
    struct Prepared
    {
        QByteArray frame;
        std::shared_ptr<const int> file;
    };
    struct Pending
    {
        quint64 id = 0;
        // The request, prepared off the main thread.
        QFuture<Prepared> frame;
        double scale = 1.0;
        CancellationToken token;
        std::shared_ptr<QPromise<RecognizedText>> promise;
    };

    void startHelper();
    void closeSideSocket();
    void sendNext();
    void readOutput();
    void handleFrame(quint32 kind, const QByteArray &payload);
    void watchCancellation();
    // Ends the current request with error and takes the helper down.
    void helperFailed();
    void helperEnded();
    void finishCurrent(std::exception_ptr error);
    // Lets an idle helper end: it reads the end of its input and exits.
    void endIdleHelper();

    Options m_options;
    QPointer<QProcess> m_process;
    // Our end of the socket on which shared-memory files go to the helper.
    int m_sideSocket = -1;
    bool m_ready = false;
    QByteArray m_buffer;
    std::deque<Pending> m_waiting;
    std::optional<Pending> m_current;
    // The current request was answered early (cancelled); its reply is still
    // awaited so that the helper stays one request at a time.
    bool m_currentAnswered = false;
    bool m_cancelSent = false;
    quint64 m_nextId = 1;
    int m_requestsSent = 0;
    int m_requestsStoppedEarly = 0;
    int m_requestsShared = 0;
    QTimer m_cancelPoll;
    QTimer m_watchdog;
    QTimer m_idle;
    // Prepares requests' pixels one at a time, in call order.
    QThreadPool m_preparing;
};
