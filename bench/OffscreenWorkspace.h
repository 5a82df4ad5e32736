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
#include <memory>

class ImageScrollView;

// A workspace window made offscreen for a benchmark: private preferences, no
// usage reporting, recent documents in memory, and every decode of the
// window's pipeline counted.
class OffscreenWorkspace
{
public:
    OffscreenWorkspace();

    // Opens `file` and waits until the window shows it in full, its viewer
    // grown to `viewerSize`; then prints "NAME: FILE, W × H, in a viewer of
    // W × H" on stderr, followed on stdout by the header and the zoom and pan
    // rows of the canvas command. On failure says why on stderr under `name`
    // and answers false.
    bool showAndTimeCanvas(const QString &file, QSize viewerSize, const char *name);
    // The same without the timings: opens and shows `file` in full in a
    // viewer of `viewerSize`; on failure says why on stderr under `name`.
    bool show(const QString &file, QSize viewerSize, const char *name);

    WorkspaceStore &store() { return *m_store; }
    WorkspaceView &view() { return *m_view; }
    ImageScrollView &canvas();
    int decodes() const { return m_decodes->load(); }

private:
    QTemporaryDir m_scratch;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<AppPreferences> m_preferences;
    ProductAnalytics m_analytics;
    RecentDocuments m_recent{RecentDocuments::Storage::inMemory()};
    std::shared_ptr<std::atomic<int>> m_decodes = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<WorkspaceStore> m_store;
    std::unique_ptr<WorkspaceView> m_view;
};
