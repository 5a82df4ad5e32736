/*
 * Runs a WorkspaceStore under a test's control, with decodes that can be stopped at a gate and
 * images whose size and pixels are made up. makeStore() puts the gate in front of either the real
 * or the scripted decoders, so a request passes the gate first and only then reaches the code that
 * produces a picture. The gate's state is shared between the test and the decoding closures and
 * guarded by one mutex. Results reach the test through the event loop, so the helpers keep it
 * turning while they wait. makeStore() has to run before any helper that opens, pages or waits for
 * a picture.
 */
#include "WorkspaceStoreFixture.h"

#include "model/errors/OpenImageError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

// DecodeGate

struct DecodeGate::State
{
    // Guards all the fields below, which the test and the decodes may touch from different
    // threads.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    // Spent only by decodes that pass while the gate is held. Unused permits survive release() and
    // count again at the next hold().
    int permits = 0;
    int entered = 0;
    QList<Request> requests;
};

// The wrapped closures share the state and not the gate itself, so they remain valid even if they
// outlive it.
DecodeGate::DecodeGate() : m_state(std::make_shared<State>()) {}

DecodeGate::~DecodeGate()
{
    release();
}

// Counts the decode before it waits, so entered() includes those still held. Check and decrement
// happen under one lock: with three decodes waiting, permit(1) wakes all of them, one takes the
// permit and two go back to waiting.
void DecodeGate::pass(State &state)
{
    std::unique_lock lock(state.mutex);
    ++state.entered;
    state.changed.notify_all();
    state.changed.wait(lock, [&] { return !state.held || state.permits > 0; });
    if (state.held)
        --state.permits;
}

ImagePipeline::Decode DecodeGate::wrap(ImagePipeline::Decode decode) const
{
    return [state = m_state, decode](const QUrl &url, std::optional<int> pixelSize,
                                     const CancellationToken &cancellation) {
        {
            // The lock must end with this block, because pass() takes the same mutex, which is not
            // recursive. Recording before the wait makes held decodes visible to requests().
            std::lock_guard lock(state->mutex);
            state->requests.append({url.fileName(), pixelSize});
        }
        pass(*state);
        // The gate itself does not look at the token, so a decode cancelled while waiting notices
        // it only once it is let through.
        return decode(url, pixelSize, cancellation);
    };
}

LibrarySession::Reader DecodeGate::wrap(LibrarySession::Reader reader) const
{
    // Only the preview is gated; probing goes straight through. These previews use up permits and
    // count in entered(), but are not listed in requests().
    reader.decodePreview = [state = m_state, decode = reader.decodePreview](
                               const QUrl &url, std::optional<int> size, const CancellationToken &token) {
        pass(*state);
        return decode(url, size, token);
    };
    return reader;
}

// Stops decodes that have yet to pass; those already past the gate run on.
void DecodeGate::hold()
{
    std::lock_guard lock(m_state->mutex);
    m_state->held = true;
}

void DecodeGate::permit(int count)
{
    std::lock_guard lock(m_state->mutex);
    m_state->permits += count;
    m_state->changed.notify_all();
}

void DecodeGate::release()
{
    std::lock_guard lock(m_state->mutex);
    m_state->held = false;
    m_state->changed.notify_all();
}

int DecodeGate::entered() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->entered;
}

QList<DecodeGate::Request> DecodeGate::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

QList<DecodeGate::Request> DecodeGate::requestsFor(const QString &file) const
{
    QList<Request> matching;
    // requests() returns a copy taken under the lock, so the filtering needs no lock of its own.
    for (const Request &request : requests()) {
        if (request.file == file)
            matching.append(request);
    }
    return matching;
}

// ScriptedImages

QSize ScriptedImages::pictureSize(const QSize &size, std::optional<int> pixelSize)
{
    const int longest = std::max(size.width(), size.height());
    // A picture is never enlarged beyond its scripted size. For 3000 by 2000 at 1500 the scale is
    // 1500 / 3000 / 8 = 0.0625, which gives 187 by 125 after truncation.
    const int wanted = pixelSize ? std::min(*pixelSize, longest) : longest;
    const double scale = double(wanted) / longest / 8;
    // At least one pixel a side, since a QImage with an empty side would be null.
    return QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale)));
}

LibrarySession::Reader ScriptedImages::reader() const
{
    // A copy, so images added later do not reach readers already made. Names missing from the
    // table get the defaults of ScriptedImage.
    const QHash<QString, ScriptedImage> images = m_images;
    LibrarySession::Reader reader;
    reader.probe = [images](const QUrl &url, const QString &id) {
        const ScriptedImage image = images.value(url.fileName());
        ImageAsset asset;
        asset.id = id;
        asset.url = url;
        asset.pixelSize = QSizeF(image.size);
        asset.imageCount = image.imageCount;
        asset.openedVersion = FileVersion::readIfAvailable(url);
        asset.contentTypeIdentifier = image.type;
        return asset;
    };
    // Ignores failsToDecode, so a session can be built with a preview of an image whose pipeline
    // decode then throws.
    reader.decodePreview = [images](const QUrl &url, std::optional<int> size, const CancellationToken &) {
        const ScriptedImage image = images.value(url.fileName());
        QImage picture(pictureSize(image.size, size), QImage::Format_RGBA8888_Premultiplied);
        picture.fill(Qt::darkCyan);
        return OpenedImage{url, picture, image.imageCount, std::nullopt};
    };
    return reader;
}

ImagePipeline::Decode ScriptedImages::decode() const
{
    const QHash<QString, ScriptedImage> images = m_images;
    return [images](const QUrl &url, std::optional<int> pixelSize, const CancellationToken &cancellation) {
        // Behind the gate this runs after the wait, so a decode cancelled while held ends here
        // without making a picture.
        cancellation.throwIfCancelled();
        const ScriptedImage image = images.value(url.fileName());
        if (image.failsToDecode)
            throw OpenImageError::cannotDecode(url.fileName());
        QImage picture(pictureSize(image.size, pixelSize), QImage::Format_RGBA8888_Premultiplied);
        // A different colour from the session reader's preview, which lets the two sources be told
        // apart.
        picture.fill(Qt::darkMagenta);
        return OpenedImage{url, picture, image.imageCount, std::nullopt};
    };
}

// WorkspaceStoreTest

WorkspaceStoreTest::WorkspaceStoreTest()
    : m_defaults(UserDefaults::atPath(m_folder.filePath(QStringLiteral(".preferences.json"))))
    , m_preferences(*m_defaults)
    , m_transport(std::make_shared<RecordingTransport>())
    , m_analytics(m_transport, m_clock, &m_activity)
{
    OutsideTestMode outside;
    m_analytics.startAnalytics(m_preferences, false);
    // Drops what starting the analytics recorded, so that events() begins empty for each test.
    m_transport->captured.clear();
}

WorkspaceStoreTest::~WorkspaceStoreTest()
{
    // Decodes waiting at the gate must end before the store's pipeline does.
    m_gate.release();
    m_store.reset();
    // Lets events still queued be delivered while the fixture's other members exist.
    settle();
}

// Without scripted images the real decoders are used. adjustServices runs last and can replace any
// service, the gated ones included, so it has to be set before this call.
void WorkspaceStoreTest::makeStore(const ScriptedImages *scripted)
{
    WorkspaceStoreServices services;
    services.clock = &m_clock;
    services.memoryPressure = &m_pressure;
    services.decode = m_gate.wrap(scripted ? scripted->decode() : ImagePipeline::Decode(ImagePipeline::defaultDecode));
    services.sessionReader = m_gate.wrap(scripted ? scripted->reader() : LibrarySession::Reader::standard());
    if (adjustServices)
        adjustServices(services);
    m_store = std::make_unique<WorkspaceStore>(&m_preferences, m_analytics, &m_recent, services);
    m_store->setFocusCoordinator(m_focus);
}

QString WorkspaceStoreTest::path(const QString &relativePath) const
{
    return m_folder.filePath(relativePath);
}

QUrl WorkspaceStoreTest::url(const QString &relativePath) const
{
    return QUrl::fromLocalFile(path(relativePath));
}

QString WorkspaceStoreTest::writeImage(const QString &relativePath, const TestImageSpec &spec)
{
    const QString file = path(relativePath);
    QDir().mkpath(QFileInfo(file).absolutePath());
    TestImages::write(file, spec);
    return file;
}

QString WorkspaceStoreTest::writeFile(const QString &relativePath)
{
    const QString file = path(relativePath);
    QDir().mkpath(QFileInfo(file).absolutePath());
    // WriteOnly truncates, so writing a name again replaces its content.
    QFile output(file);
    EXPECT_TRUE(output.open(QIODevice::WriteOnly));
    output.write("x");
    return file;
}

// Checks the condition before turning the loop, so one that already holds returns at once. The
// short sleep gives other threads time between turns.
bool WorkspaceStoreTest::waitUntil(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Twenty turns take at least 10 ms. This gives work a chance to run but does not prove that it has
// ended.
void WorkspaceStoreTest::settle()
{
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

// Reports only that the open has ended, not that it succeeded; a test has to check the session
// itself.
bool WorkspaceStoreTest::openAndWait(const QList<QUrl> &urls, OpenSource source)
{
    m_store->open(urls, false, source);
    return waitUntil([this] { return !m_store->hasOpenTask(); });
}

bool WorkspaceStoreTest::openAndShow(const QList<QUrl> &urls)
{
    int published = 0;
    // Connected before the open so that no publication is missed. An open that publishes fewer
    // than three times runs into the time limit and returns false.
    const QMetaObject::Connection counting =
        QObject::connect(m_store.get(), &WorkspaceStore::sessionChanged, [&] { ++published; });
    m_store->open(urls, false, OpenSource::filePanel);
    const bool shown = waitUntil([&] { return !m_store->hasOpenTask() && published >= 3; });
    QObject::disconnect(counting);
    return shown;
}

bool WorkspaceStoreTest::openScripted(const QStringList &names, const ScriptedImages &scripted)
{
    QList<QUrl> urls;
    for (const QString &name : names) {
        writeFile(name);
        urls.append(url(name));
    }
    // The pictures are needed only during this call, because the closures copy them; a temporary
    // will do.
    makeStore(&scripted);
    return openAndShow(urls);
}

bool WorkspaceStoreTest::waitForPicture(const QString &relativePath, const QSize &size)
{
    const QUrl file = url(relativePath);
    // Compares URL and size only, so a picture of the same size that is already shown satisfies it
    // at once.
    return waitUntil([&] {
        const std::optional<LibrarySession> &session = m_store->session();
        return session && session->preview.url == file && session->preview.image.size() == size;
    });
}

void WorkspaceStoreTest::page(const QString &relativePath)
{
    SelectionState selection = m_store->selection();
    selection.select(ImageAsset::identifier(url(relativePath)), false, false);
    m_store->setSelection(selection);
    // The display is reloaded after the selection is set, so that it finds the new active image.
    m_store->reloadDisplay();
}

void WorkspaceStoreTest::expectLoadingIndicatorAfterItsDelay()
{
    using namespace std::chrono_literals;
    m_clock.advance(299ms);
    // Gives an indicator that came on too early the chance to show before the check. The clock
    // must not have been advanced since the work began.
    settle();
    EXPECT_FALSE(m_store->isLoading());
    m_clock.advance(1ms);
    EXPECT_TRUE(waitUntil([&] { return m_store->isLoading(); }));
}

ThumbnailCache::Key WorkspaceStoreTest::cacheKey(const QString &relativePath, int pixelSize) const
{
    return ThumbnailCache::Key::make(url(relativePath), pixelSize);
}

QList<RecordingTransport::Captured> WorkspaceStoreTest::eventsOf(const QString &feature) const
{
    QList<RecordingTransport::Captured> matching;
    for (const RecordingTransport::Captured &event : std::as_const(m_transport->captured)) {
        // Events without a feature give an empty string and so match only an empty name.
        if (event.properties.value(QStringLiteral("feature")).toString() == feature)
            matching.append(event);
    }
    return matching;
}
