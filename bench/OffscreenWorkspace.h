#pragma once

#include "chrome/views/WorkspaceView.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UserDefaults.h"
#include "workspace/RecentDocuments.h"
#include "workspace/WorkspaceStore.h"

#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ImageScrollView;

// A workspace window made offscreen for a benchmark: private preferences, no
// usage reporting, recent documents in memory (or in `recent`), and every
// decode of the window's pipeline counted.
class OffscreenWorkspace
{
public:
    explicit OffscreenWorkspace(std::optional<RecentDocuments::Storage> recent = std::nullopt);

    // Opens `file` and waits until the window shows it in full, its viewer
    // grown to `viewerSize`, and says so on stderr as showAndTimeCanvas does.
    // On failure says why on stderr under `name` and answers false.
    bool show(const QString &file, QSize viewerSize, const char *name);
    // Opens `file` and waits until the window shows it in full, its viewer
    // grown to `viewerSize`; then prints "NAME: FILE, W × H, in a viewer of
    // W × H" on stderr, followed on stdout by the header and the zoom and pan
    // rows of the canvas command. On failure says why on stderr under `name`
    // and answers false.
    bool showAndTimeCanvas(const QString &file, QSize viewerSize, const char *name);

    WorkspaceStore &store() { return *m_store; }
    WorkspaceView &view() { return *m_view; }
    ImageScrollView &canvas();
    int decodes() const { return m_decodes->load(); }

    // When each decode of the window's pipeline ran, and at what size (none:
    // in full).
    struct Decode
    {
        std::optional<int> pixelSize;
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point end;
    };
    std::vector<Decode> decodeLog() const;

private:
    QTemporaryDir m_scratch;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<AppPreferences> m_preferences;
    ProductAnalytics m_analytics;
    std::unique_ptr<RecentDocuments> m_recent;
    std::shared_ptr<std::atomic<int>> m_decodes = std::make_shared<std::atomic<int>>(0);
    struct DecodeLog
    {
        std::mutex mutex;
        std::vector<Decode> entries;
    };
    std::shared_ptr<DecodeLog> m_decodeLog = std::make_shared<DecodeLog>();
    std::unique_ptr<WorkspaceStore> m_store;
    std::unique_ptr<WorkspaceView> m_view;
};
