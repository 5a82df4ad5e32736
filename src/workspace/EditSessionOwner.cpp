/*
 * Creates, indexes and retires edit sessions. The map owns them and the hash holds plain pointers
 * to the same objects, so both must change together. Sessions dropped from the map go through
 * Release, which disconnects them and defers deletion; the destructor deletes them directly
 * instead.
 */
#include "workspace/EditSessionOwner.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

EditSessionOwner::EditSessionOwner(QObject *context, std::function<void()> changed,
                                   std::function<void(UndoManager *manager)> undoManagerMade)
    : m_context(context), m_changed(std::move(changed)), m_undoManagerMade(std::move(undoManagerMade))
{
}

EditSessionOwner::~EditSessionOwner()
{
    // Nothing runs for the sessions any more: they go at once.
    m_index.clear();
    for (auto &[id, session] : m_sessions) {
        QObject::disconnect(session.get(), nullptr, m_context, nullptr);
        QObject::disconnect(&session->undoManager(), nullptr, m_context, nullptr);
        // release() empties the owning pointer, so the map's own destruction does not run the
        // deferred deleter as well.
        delete session.release();
    }
}

void EditSessionOwner::Release::operator()(ImageEditSession *session) const
{
    QObject::disconnect(session, nullptr, context, nullptr);
    // Also drops connections that the undoManagerMade callback may have made to the context.
    QObject::disconnect(&session->undoManager(), nullptr, context, nullptr);
    session->deleteLater();
}

ImageEditSession *EditSessionOwner::make(const QString &id)
{
    Owned session(new ImageEditSession(id), Release{m_context});
    ImageEditSession *made = session.get();
    QObject::connect(made, &ImageEditSession::changed, m_context, [this] {
        if (!m_silenced && m_changed)
            m_changed();
    });
    if (m_undoManagerMade)
        m_undoManagerMade(&made->undoManager());
    // If the identifier is already present, as with a duplicate in resetAll, the earlier session
    // is retired through Release.
    m_sessions.insert_or_assign(id, std::move(session));
    m_index.insert(id, made);
    return made;
}

ImageEditSession *EditSessionOwner::replace(const QString &id, const std::optional<FileVersion> &version)
{
    m_index.remove(id);
    m_sessions.erase(id);
    ImageEditSession *made = make(id);
    made->setFileVersion(version);
    return made;
}

void EditSessionOwner::resetAll(const QStringList &ids)
{
    m_index.clear();
    m_sessions.clear();
    for (const QString &id : ids)
        make(id);
}

void EditSessionOwner::withoutChangeReaction(const std::function<void()> &body)
{
    // The former value is restored rather than false, so a nested call does not end the outer
    // call's silence.
    const bool before = m_silenced;
    m_silenced = true;
    body();
    m_silenced = before;
}
