// The owner of a window's edit sessions: one wiring per session, and
// replaced sessions released without reaching the window again.

#include "workspace/EditSessionOwner.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Counts the change reactions and collects the undo managers that the owner reports through its
// two callbacks.
class EditSessionOwnerTest : public ::testing::Test
{
protected:
    QObject m_context;
    int m_changes = 0;
    QList<UndoManager *> m_undoManagers;
    // Comes last because its callbacks use the members above: they are built before the owner and
    // destroyed after it.
    EditSessionOwner m_owner{&m_context, [this] { ++m_changes; },
                             [this](UndoManager *manager) { m_undoManagers.append(manager); }};
};

TEST_F(EditSessionOwnerTest, EachSessionIsWiredOnceAndReplacedOnesGoQuietly)
{
    m_owner.resetAll({QStringLiteral("a"), QStringLiteral("b")});
    ImageEditSession *a = m_owner.value(QStringLiteral("a"));
    ASSERT_TRUE(a);
    // A QPointer turns null when its object is deleted, so the release can be observed without
    // touching freed memory.
    const QPointer<ImageEditSession> formerB = m_owner.value(QStringLiteral("b"));
    ImageEditSession *b = m_owner.replace(QStringLiteral("b"), std::nullopt);
    ASSERT_NE(b, formerB.data());
    EXPECT_EQ(m_owner.all().size(), 2);
    // Two from the reset and one from the replacement.
    EXPECT_EQ(m_undoManagers.size(), 3) << "each new session's undo manager, once";

    a->applyGeometry(GeometryCommand::rotateLeft);
    b->applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_EQ(m_changes, 2) << "one reaction per change, however many sessions were made since";

    ASSERT_TRUE(formerB);
    formerB->applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_EQ(m_changes, 2) << "a replaced session no longer reaches the window";
    // Deferred deletions wait for an event loop to handle them; none runs here, so they are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(formerB) << "and is released at a later turn of the event loop";

    // The session is still wired, so without the wrapper this rotation would raise the count to 3.
    m_owner.withoutChangeReaction([&] { a->applyGeometry(GeometryCommand::rotateRight); });
    EXPECT_EQ(m_changes, 2);

    const QPointer<ImageEditSession> formerA = a;
    m_owner.resetAll({QStringLiteral("c")});
    EXPECT_EQ(m_owner.all().keys(), QStringList{QStringLiteral("c")});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(formerA);
}

} // namespace
