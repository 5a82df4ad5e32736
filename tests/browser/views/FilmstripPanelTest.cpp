// The filmstrip panel over a real store: rows from the stored height, where
// a released drag settles, the spring, the "Filmstrip Rows" element and the
// shared preference across windows.
#include "browser/views/FilmstripPanel.h"
#include "browser/views/ThumbnailCollectionView.h"
#include "platform/ReduceMotion.h"
#include "workspace/WorkspaceStoreFixture.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace {

// Drives a shown filmstrip panel through its stored preferences or through beginResize, resizeBy
// and endResize, then reads back the strip's height and what was stored. The expected heights are
// whole rows of 76 points, from one row (76) to five (380). The store has to be opened before the
// panel is built on it, and m_motion is declared before m_panel so that it outlives the panel.
// Tests turn reduced motion on to see a result at once, or take hold of the running animation and
// set its time themselves.
class FilmstripPanelTest : public WorkspaceStoreTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(openScripted({"a.jpg", "b.jpg", "c.jpg"}));
        m_panel = std::make_unique<FilmstripPanel>(store(), m_motion);
        m_panel->resize(800, 200);
        m_panel->show();
    }
    AppPreferences &preferences() { return store().preferences(); }

    ReduceMotion m_motion;
    std::unique_ptr<FilmstripPanel> m_panel;
};

TEST_F(FilmstripPanelTest, StoredHeightsShowWholeRows)
{
    struct Case
    {
        double stored;
        int height;
    };
    // 114 is one and a half rows and shows as two (152). 1000 is held at five rows, while zero, a
    // negative number and NaN all give one row.
    for (const Case &c : {Case{0, 76}, Case{114, 152}, Case{1000, 380}, Case{-5, 76}, Case{std::nan(""), 76}}) {
        preferences().setFilmstripHeight(c.stored);
        EXPECT_EQ(m_panel->strip()->height(), c.height) << c.stored;
    }
}

TEST_F(FilmstripPanelTest, AReleaseSettlesOnTheNearestRowOrCollapsesKeepingTheHeight)
{
    preferences().setFilmstripHeight(152);
    // The checks follow endResize directly, so the release must not leave an animation running;
    // the spring has its own test below.
    m_motion.setOn(true);
    // A slow drag (no speed) released at the given height.
    struct Case
    {
        double released;
        double stored;
        bool shows;
    };
    // The order matters: 600 stores 380, and the collapse at 38 must leave that 380 untouched. 38
    // is half a row, so 39 still keeps one row. A release at exactly 114 goes down to one row,
    // whereas a stored 114 is shown as two.
    for (const Case &c : {Case{39, 76, true}, Case{114, 76, true}, Case{115, 152, true}, Case{600, 380, true},
                          Case{38, 380, false}}) {
        preferences().setShowsFilmstrip(true);
        m_panel->beginResize();
        const double start = m_panel->stripHeight();
        // The distance is positive downwards, which shrinks the strip: from 152, a release at 39
        // is a move of 113. The move and the release carry the same distance and time, so no speed
        // is added.
        m_panel->resizeBy(start - c.released, 1000);
        // During the drag the height follows the pointer freely between 0 and 392, which is 12
        // points beyond five rows.
        EXPECT_DOUBLE_EQ(m_panel->stripHeight(), std::clamp(c.released, 0.0, 392.0));
        m_panel->endResize(start - c.released, 1000);
        EXPECT_DOUBLE_EQ(preferences().filmstripHeight(), c.stored) << c.released;
        EXPECT_EQ(preferences().showsFilmstrip(), c.shows) << c.released;
        EXPECT_FALSE(m_panel->dragHeight());
    }
    // Expanding again shows the former rows.
    preferences().setShowsFilmstrip(true);
    EXPECT_EQ(m_panel->strip()->height(), 380);
}

TEST_F(FilmstripPanelTest, TheReleaseSpeedCarriesTheDragFurther)
{
    preferences().setFilmstripHeight(76);
    m_motion.setOn(true);
    m_panel->beginResize();
    // Upwards 30 points in the last 50 ms: 600 points a second.
    m_panel->resizeBy(0, 1000);
    m_panel->resizeBy(-10, 1950);
    // The hand lets go at 76 + 40 = 116 points, which without speed would settle on two rows
    // (152). The speed must carry it to at least four rows (304).
    m_panel->endResize(-40, 2000);
    EXPECT_GE(preferences().filmstripHeight(), 304);
}

TEST_F(FilmstripPanelTest, TheSpringSettlesFromTheReleasedHeight)
{
    preferences().setFilmstripHeight(76);
    m_panel->beginResize();
    m_panel->resizeBy(-100, 1000);
    m_panel->endResize(-100, 1000);
    QVariantAnimation *spring = m_panel->settling();
    ASSERT_EQ(spring->state(), QAbstractAnimation::Running);
    // Paused, the spring no longer follows real time, so setCurrentTime can look at chosen moments
    // of it.
    spring->pause();
    spring->setCurrentTime(0);
    // The first frame stands where the drag ended, 76 + 100 = 176, so the strip does not jump at
    // the release. The nearest row is 152, and the spring has to end there.
    EXPECT_EQ(m_panel->strip()->height(), 176);
    spring->setCurrentTime(100);
    const int early = m_panel->strip()->height();
    EXPECT_LT(early, 176);
    EXPECT_GT(early, 152);
    spring->setCurrentTime(spring->duration());
    EXPECT_EQ(m_panel->strip()->height(), 152);
}

TEST_F(FilmstripPanelTest, HidingAndShowingTheStripGlidesOverAFifthOfASecond)
{
    preferences().setFilmstripHeight(76);
    preferences().setShowsFilmstrip(true);
    QCoreApplication::processEvents();
    const int expanded = m_panel->sizeHint().height();
    // No layout holds the panel in this test, so it is given its expanded height by hand; the
    // glide then has a true height to start from.
    m_panel->resize(800, expanded);
    ASSERT_EQ(expanded, FilmstripPanel::headerHeight + 76);

    preferences().setShowsFilmstrip(false);
    QVariantAnimation *toggling = m_panel->toggling();
    ASSERT_EQ(toggling->state(), QAbstractAnimation::Running);
    EXPECT_EQ(toggling->duration(), 200);
    toggling->pause();
    toggling->setCurrentTime(0);
    EXPECT_EQ(m_panel->height(), expanded);
    toggling->setCurrentTime(100);
    EXPECT_LT(m_panel->height(), expanded);
    EXPECT_GT(m_panel->height(), FilmstripPanel::collapsedHeight);
    toggling->resume();
    // Reaching the full duration stops the animation, and after that the panel must no longer
    // limit its own height.
    toggling->setCurrentTime(200);
    EXPECT_EQ(toggling->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(m_panel->height(), FilmstripPanel::collapsedHeight);
    EXPECT_EQ(m_panel->maximumHeight(), QWIDGETSIZE_MAX) << "the layout sizes the panel again";

    // Under reduced motion the change is immediate.
    m_motion.setOn(true);
    preferences().setShowsFilmstrip(true);
    EXPECT_NE(toggling->state(), QAbstractAnimation::Running);
    EXPECT_EQ(m_panel->sizeHint().height(), expanded);
    EXPECT_EQ(m_panel->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST_F(FilmstripPanelTest, FilmstripRowsAdjustsWithinOneToFive)
{
    QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(m_panel->resizeEdge());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->text(QAccessible::Name), QStringLiteral("Filmstrip Rows"));
    QAccessibleValueInterface *value = rows->valueInterface();
    ASSERT_TRUE(value);
    preferences().setFilmstripHeight(380);
    // Values outside one to five are held at the nearer end: 6 leaves five rows and 0 leaves one
    // row, without collapsing the strip.
    value->setCurrentValue(6);
    EXPECT_DOUBLE_EQ(preferences().filmstripHeight(), 380);
    preferences().setFilmstripHeight(76);
    value->setCurrentValue(0);
    EXPECT_DOUBLE_EQ(preferences().filmstripHeight(), 76);
    EXPECT_TRUE(preferences().showsFilmstrip());
    preferences().setFilmstripHeight(228);
    // The value is read out in rows, not points: 228 / 76 = 3.
    EXPECT_EQ(rows->text(QAccessible::Value), QStringLiteral("3"));
}

TEST_F(FilmstripPanelTest, TogglingInOneWindowChangesEveryWindow)
{
    // Both panels are built on the same store, so one change of the preference has to reach them
    // both. The second is shown first because isVisible() is false for a child of a hidden widget.
    FilmstripPanel other(store(), m_motion);
    other.show();
    ASSERT_TRUE(other.strip()->isVisible());
    preferences().setShowsFilmstrip(false);
    EXPECT_FALSE(other.strip()->isVisible());
    EXPECT_FALSE(m_panel->strip()->isVisible());
    preferences().setShowsFilmstrip(true);
    EXPECT_TRUE(other.strip()->isVisible());
}

} // namespace
