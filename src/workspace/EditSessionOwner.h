#pragma once

#include "model/values/FileVersion.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class ImageEditSession;
class QObject;
class UndoManager;

// The edit sessions of a window's images, one per asset identifier. It owns
// them and is the one place that wires their signals: each session is
// connected once, when it is made, and disconnected and released (at a later
// turn of the event loop, since its own signal may be running) when it is
// replaced or the owner goes. Main thread only.
class EditSessionOwner
{
public:
    // `context` receives the connections; `changed` runs after any session's
    // recipe changes (unless changes are silenced), `undoManagerMade` once
    // for the undo manager of each new session.
    EditSessionOwner(QObject *context, std::function<void()> changed,
                     std::function<void(UndoManager *manager)> undoManagerMade);
    ~EditSessionOwner();
    EditSessionOwner(const EditSessionOwner &) = delete;
    EditSessionOwner &operator=(const EditSessionOwner &) = delete;

    // The sessions by asset identifier.
    const QHash<QString, ImageEditSession *> &all() const { return m_index; }
    ImageEditSession *value(const QString &id) const { return m_index.value(id); }

    // A fresh session for the asset `id`, opened at `version`, in place of
    // the former one (released) if any.
    ImageEditSession *replace(const QString &id, const std::optional<FileVersion> &version);
    // Fresh sessions for `ids` only; every former session is released.
    void resetAll(const QStringList &ids);

    // Runs `body` without the change reaction, for changes made to every
    // session at once that the caller follows up itself.
    void withoutChangeReaction(const std::function<void()> &body);

private:
    struct Release
    {
        QObject *context = nullptr;
        void operator()(ImageEditSession *session) const;
    };
    using Owned = std::unique_ptr<ImageEditSession, Release>;

    ImageEditSession *make(const QString &id);

    QObject *m_context;
    std::function<void()> m_changed;
    std::function<void(UndoManager *)> m_undoManagerMade;
    std::map<QString, Owned> m_sessions;
    QHash<QString, ImageEditSession *> m_index;
    bool m_silenced = false;
};
