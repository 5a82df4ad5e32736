// The welcome guide's callouts: where the lanes put them, and which buttons
// of a real workspace toolbar get one.

#include "workspace/WorkspaceStoreFixture.h"

#include "chrome/views/WelcomeGuideLayout.h"
#include "chrome/views/WelcomeGuideView.h"
#include "chrome/views/WorkspaceToolbar.h"

#include <QAction>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

namespace {

using WelcomeGuideLayout::Callout;
using WelcomeGuideLayout::Placement;

// A label is centred under its button in the first lane if it is free there, then in the second.
// Only when both are taken is it moved sideways, by at most 24, and if that isn't enough it is
// left out. The order matters: the second label of the overlap row could move 18 to the right in
// the first lane, but takes the second lane unmoved.
TEST(WelcomeGuideLayoutTest, PlacesCalloutsInTwoLanes)
{
    // A callout is the centre of its button and the width of its label. A placement carries the
    // callout's index in the input, so one left out leaves a gap in the numbers, such as 0, 1, 3.
    struct Row
    {
        const char *name;
        QList<Callout> callouts;
        double width;
        QList<Placement> expected;
    };
    // Centre 100 and width 60 give a left edge of 70. Centre 20 gives -10, moved 18 to the margin
    // at 8; centre 10 gives -20, and a move of 28 is too far. In the last row the label would
    // start at 115, the first lane is free from 130 + 8 = 138, and the move of 23 is within the
    // limit.
    const Row rows[] = {
        {"apart: both in the first lane, centred", {{100, 60}, {300, 60}}, 800,
         {{0, QRectF(70, 22, 60, 18)}, {1, QRectF(270, 22, 60, 18)}}},
        {"an overlap goes to the second lane", {{100, 60}, {150, 60}}, 800,
         {{0, QRectF(70, 22, 60, 18)}, {1, QRectF(120, 56, 60, 18)}}},
        {"neither lane takes the third; the fourth is still placed",
         {{100, 60}, {120, 60}, {110, 60}, {400, 60}}, 800,
         {{0, QRectF(70, 22, 60, 18)}, {1, QRectF(90, 56, 60, 18)}, {3, QRectF(370, 22, 60, 18)}}},
        {"kept 8 from the left edge", {{20, 60}}, 800, {{0, QRectF(8, 22, 60, 18)}}},
        {"too far from its button once kept from the edge", {{10, 60}}, 800, {}},
        {"a narrow strip leaves out what does not fit", {{40, 100}}, 100, {}},
        {"shifted right past the first lane's label, within 24", {{100, 60}, {150, 60}, {125, 20}}, 800,
         {{0, QRectF(70, 22, 60, 18)}, {1, QRectF(120, 56, 60, 18)}, {2, QRectF(138, 22, 20, 18)}}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(WelcomeGuideLayout::place(row.callouts, row.width), row.expected) << row.name;
}

class WelcomeGuideTest : public WorkspaceStoreTest
{
protected:
    WelcomeGuideTest()
    {
        makeStore();
        m_window.resize(1200, 600);
        // The window takes ownership of the toolbar here and of the content widget below, so the
        // plain pointers need no delete.
        m_toolbar = new WorkspaceToolbar(store(), {});
        m_window.addToolBar(m_toolbar);
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        m_guide = new WelcomeGuideView;
        layout->addWidget(m_guide);
        // The stretch takes the spare height and keeps the guide at the top, right under the
        // toolbar.
        layout->addStretch(1);
        m_window.setCentralWidget(content);
        m_window.show();
        settle();
    }

    QStringList drawn()
    {
        // repaint draws at once, where update would only schedule it, so the labels read next
        // belong to the present toolbar and width.
        m_guide->repaint();
        return m_guide->drawnLabels();
    }

    QMainWindow m_window;
    WorkspaceToolbar *m_toolbar = nullptr;
    WelcomeGuideView *m_guide = nullptr;
};

TEST_F(WelcomeGuideTest, TheDefaultToolbarGetsSixCalloutsInButtonOrder)
{
    EXPECT_EQ(drawn(), QStringList({"Remove Objects", "Remove Background", "Enhance", "Reduce File Size", "Select Text",
                                    "Translate in Image"}));
    EXPECT_EQ(m_guide->accessibleName(),
              "Remove Objects, Remove Background, Enhance, Reduce File Size, Select Text, Translate in Image");
    // The guide must not take clicks meant for what lies beneath it.
    EXPECT_TRUE(m_guide->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(WelcomeGuideTest, FollowsTheToolbarWhenCompressIsRemovedAndAddedBack)
{
    const QStringList identifiers = m_toolbar->itemIdentifiers();
    const QString compress = QStringLiteral("app.ostrani.toolbar.compress");
    ASSERT_TRUE(identifiers.contains(compress));
    // A copy is changed, so the first list can later put the button back in its old place.
    QStringList without = identifiers;
    without.removeAll(compress);
    m_toolbar->setItemIdentifiers(without);
    settle();
    EXPECT_FALSE(drawn().contains("Reduce File Size"));
    EXPECT_EQ(drawn().size(), 5);
    m_toolbar->setItemIdentifiers(identifiers);
    settle();
    EXPECT_TRUE(drawn().contains("Reduce File Size"));
}

TEST_F(WelcomeGuideTest, ANarrowWindowKeepsMarginsOrLeavesCalloutsOut)
{
    m_window.resize(520, 600);
    settle();
    const QStringList labels = drawn();
    // Fewer than six but at least one: a narrow window drops single callouts, not the whole guide.
    EXPECT_LT(labels.size(), 6);
    EXPECT_FALSE(labels.isEmpty());
    for (const QRectF &rect : m_guide->drawnRects()) {
        // The content has no margins of its own, so the guide is as wide as the window and these 8
        // pixels are the margin the layout itself keeps.
        EXPECT_GE(rect.left(), 8);
        EXPECT_LE(rect.right(), m_guide->width() - 8);
    }
}

} // namespace
