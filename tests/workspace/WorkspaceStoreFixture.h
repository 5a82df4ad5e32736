#pragma once

#include "workspace/WorkspaceStore.h"

#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/Clock.h"
#include "platform/MemoryPressureMonitor.h"
#include "platform/UserDefaults.h"
#include "support/TestImages.h"
#include "workspace/RecentDocuments.h"

#include <QHash>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Records what a store tells its window's focus keeper.
class RecordingFocus final : public WindowFocusCoordinator
{
public:
    void setOwner(const Owner &owner) override { owners.append(owner); }
    void setPresentation(const QString &identifier, bool isActive) override
    {
        presentations.append({identifier, isActive});
    }

    QList<Owner> owners;
    QList<QPair<QString, bool>> presentations;
};

// Sits in front of the decodes of a store: records every pipeline decode
// (file name and size asked for) and, while held, keeps decodes of the
// pipeline and of session builds waiting until they are permitted.
class DecodeGate
{
public:
    struct Request
    {
        QString file;
        std::optional<int> pixelSize;
        friend bool operator==(const Request &, const Request &) = default;
    };

    DecodeGate();
    ~DecodeGate();

    ImagePipeline::Decode wrap(ImagePipeline::Decode decode) const;
    LibrarySession::Reader wrap(LibrarySession::Reader reader) const;

    void hold();
    // Lets `count` waiting or future decodes through while held.
    void permit(int count);
    void release();
    // Decodes that have reached the gate so far.
    int entered() const;
    // The pipeline's decodes so far, in the order they began.
    QList<Request> requests() const;
    QList<Request> requestsFor(const QString &file) const;

private:
    struct State;
    static void pass(State &state);
    std::shared_ptr<State> m_state;
};

// Images whose headers and pixels are made up: the files exist (so versions
// and identifiers are real) but the probe reports the scripted size, count
// and type, and decodes produce a picture an eighth of the size asked for.
struct ScriptedImage
{
    QSize size{3000, 2000};
    int imageCount = 1;
    QString type = QStringLiteral("public.jpeg");
    bool failsToDecode = false;
};

class ScriptedImages
{
public:
    void add(const QString &fileName, const ScriptedImage &image) { m_images.insert(fileName, image); }
    LibrarySession::Reader reader() const;
    ImagePipeline::Decode decode() const;
    // The side of a made-up picture decoded at `pixelSize` (none: full size).
    static QSize pictureSize(const QSize &size, std::optional<int> pixelSize);

private:
    QHash<QString, ScriptedImage> m_images;
};

// A store over a manual clock, recorded usage, recorded focus, private
// preferences and recent documents, and gated decodes.
class WorkspaceStoreTest : public ::testing::Test
{
protected:
    WorkspaceStoreTest();
    ~WorkspaceStoreTest() override;

    // Makes the store with the real readers and decoders behind the gate, or
    // with `scripted` ones; `adjustServices`, when set, changes the rest.
    void makeStore(const ScriptedImages *scripted = nullptr);
    std::function<void(WorkspaceStoreServices &services)> adjustServices;
    WorkspaceStore &store() { return *m_store; }

    // Writes a test image into the temporary folder (or a subfolder).
    QString writeImage(const QString &relativePath, const TestImageSpec &spec = {});
    // An empty file under the temporary folder.
    QString writeFile(const QString &relativePath);
    QString path(const QString &relativePath) const;
    QUrl url(const QString &relativePath) const;

    // Runs the event loop until `condition` holds (true) or 20 s pass.
    static bool waitUntil(const std::function<bool()> &condition);
    // Runs the event loop for a little while so that due work runs.
    static void settle();
    // Opens `urls` and waits until the open has ended.
    bool openAndWait(const QList<QUrl> &urls, OpenSource source = OpenSource::filePanel);
    // Opens `urls` in the viewer and waits until the display has published
    // the first image's final picture (after the session and the preview).
    bool openAndShow(const QList<QUrl> &urls);
    // Writes placeholder files named `names`, makes the store over `scripted`
    // pictures and opens and shows the files in that order.
    bool openScripted(const QStringList &names, const ScriptedImages &scripted = {});
    // Waits until the session's published preview is `relativePath`'s
    // picture of `size`.
    bool waitForPicture(const QString &relativePath, const QSize &size);
    // Makes `relativePath` the active image as paging does, and displays it.
    void page(const QString &relativePath);
    // While the work is held at the gate: the loading indicator is still off
    // 299 ms into it on the manual clock and comes on at 300 ms.
    void expectLoadingIndicatorAfterItsDelay();
    ThumbnailCache::Key cacheKey(const QString &relativePath, int pixelSize) const;

    // The usage events recorded since the test began, and those of one feature.
    QStringList events() const { return m_transport->events(); }
    QList<RecordingTransport::Captured> eventsOf(const QString &feature) const;

    QTemporaryDir m_folder;
    ManualClock m_clock;
    std::unique_ptr<UserDefaults> m_defaults;
    AppPreferences m_preferences;
    ManualApplicationActivity m_activity{true};
    std::shared_ptr<RecordingTransport> m_transport;
    ProductAnalytics m_analytics;
    MemoryPressureMonitor m_pressure{[] { return MemoryPressureMonitor::Reading{}; }};
    RecentDocuments m_recent{RecentDocuments::Storage::inMemory()};
    std::shared_ptr<RecordingFocus> m_focus = std::make_shared<RecordingFocus>();
    DecodeGate m_gate;
    std::unique_ptr<WorkspaceStore> m_store;
};
