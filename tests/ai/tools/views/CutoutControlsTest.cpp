/*
 * Checks the cutout control bar against a CutoutState in both directions: clicks and slider moves
 * must change the state or call its callbacks, and changes to the state must show in the controls.
 * Most tests make a state, hand it to the bar with setState() and then compare the two. Whether a
 * control is enabled depends on the state's processing flag and on whether it has an original
 * image. The last test shows the bar and resizes it, to check the change from one row to two.
 */
#include "ai/tools/views/CutoutControls.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/CutoutState.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class CutoutControlsTest : public ::testing::Test
{
protected:
    std::shared_ptr<CutoutState> makeState(PixelSize size)
    {
        return std::make_shared<CutoutState>(QStringLiteral("a"), m_session, size);
    }
    static QImage picture(PixelSize size)
    {
        QImage image(size.width, size.height, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    }
    // The order matters: the enabled flags are compared by position, as remove brush, restore
    // brush, size, refine, cancel, done.
    QList<QWidget *> controls() const
    {
        return {m_bar.brushButton(0), m_bar.brushButton(1), m_bar.sizeSlider(), m_bar.refineButton(),
                m_bar.cancelButton(), m_bar.doneButton()};
    }

    ImageEditSession m_session{QStringLiteral("a")};
    CutoutControls m_bar;
};

} // namespace

TEST_F(CutoutControlsTest, TheSliderRangeFollowsTheLongSide)
{
    const struct
    {
        PixelSize size;
        // The expected maximum is the long side in pixels, held between 2 and 1000: 800 stays 800,
        // 5000 becomes 1000 and 1 becomes 2.
        int maximum;
    } cases[] = {{{800, 600}, 800}, {{3000, 5000}, 1000}, {{1, 1}, 2}};
    for (const auto &c : cases) {
        m_bar.setState(makeState(c.size));
        EXPECT_EQ(m_bar.sizeSlider()->minimum(), CutoutControls::sliderStepsPerPixel) << c.maximum;
        EXPECT_EQ(m_bar.sizeSlider()->maximum(), c.maximum * CutoutControls::sliderStepsPerPixel) << c.maximum;
    }
    const auto large = makeState({5000, 2000});
    m_bar.setState(large);
    EXPECT_EQ(m_bar.sizeSlider()->value(), 150 * CutoutControls::sliderStepsPerPixel);
    EXPECT_EQ(m_bar.sizeValue()->text(), QStringLiteral("150"));

    // The slider counts in hundredths of a pixel, so 1250 means a diameter of 12.5. The state
    // keeps the fraction, while the label rounds it to 13.
    m_bar.sizeSlider()->setValue(1250);
    EXPECT_DOUBLE_EQ(large->diameter(), 12.5);
    EXPECT_EQ(m_bar.sizeValue()->text(), QStringLiteral("13"));
}

TEST_F(CutoutControlsTest, TheValueIsRoundedAndGrouped)
{
    // The default locale belongs to the whole process, so it is saved here and put back at the
    // end; the grouping comma depends on it.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A half is rounded up; rounding to the nearest even number would give 12.
    EXPECT_EQ(CutoutControls::diameterText(12.5), QStringLiteral("13"));
    EXPECT_EQ(CutoutControls::diameterText(12.49), QStringLiteral("12"));
    EXPECT_EQ(CutoutControls::diameterText(1000), QStringLiteral("1,000"));
    QLocale::setDefault(previous);
}

TEST_F(CutoutControlsTest, ControlsWorkOnlyWhenTheSessionAllows)
{
    const auto state = makeState({400, 300});
    m_bar.setState(state);
    // Reads the controls anew at each call, so every comparison sees the effect of the latest
    // change to the state.
    const auto enabled = [this] {
        QList<bool> flags;
        for (QWidget *control : controls())
            flags.append(control->isEnabled());
        return flags;
    };
    // Loading: only Cancel, and the spinner in the slot.
    state->setProcessing(true);
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false, false, true, false}));
    // Asked relative to the bar because the bar itself has not been shown, which would make a
    // plain isVisible() false.
    EXPECT_TRUE(m_bar.spinner()->isVisibleTo(&m_bar));
    // The source failed to load: Auto Cutout Again retries.
    state->setProcessing(false);
    // Not processing and without an original is what a failed load looks like to the bar: brushes,
    // size and Done stay off because there is nothing to paint on.
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false, true, true, false}));
    EXPECT_TRUE(m_bar.sizeValue()->isVisibleTo(&m_bar));
    state->setOriginal(picture({400, 300}));
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true, true, true, true}));

    m_bar.setState(nullptr);
    EXPECT_FALSE(m_bar.isVisibleTo(nullptr));
}

TEST_F(CutoutControlsTest, ButtonsCallTheSessionsActionsAndThePickerSetsTheBrush)
{
    const auto state = makeState({400, 300});
    state->setOriginal(picture({400, 300}));
    QStringList calls;
    state->onCancel = [&] { calls.append(QStringLiteral("cancel")); };
    state->onDone = [&] { calls.append(QStringLiteral("done")); };
    state->onRefine = [&] { calls.append(QStringLiteral("refine")); };
    m_bar.setState(state);
    m_bar.refineButton()->click();
    m_bar.cancelButton()->click();
    m_bar.doneButton()->click();
    EXPECT_EQ(calls, (QStringList{"refine", "cancel", "done"}));

    EXPECT_TRUE(m_bar.brushButton(0)->isChecked());
    EXPECT_EQ(m_bar.brushButton(1)->text(), QStringLiteral("Restore Brush"));
    m_bar.brushButton(1)->click();
    EXPECT_EQ(state->brush(), CutoutBrush::restore);
    EXPECT_FALSE(m_bar.brushButton(0)->isChecked());
    // Set on the state rather than by a click, to check that the picker also follows changes from
    // elsewhere.
    state->setBrush(CutoutBrush::remove);
    EXPECT_TRUE(m_bar.brushButton(0)->isChecked());

    // setSliderDown() makes the slider emit its pressed and released signals, so a drag is
    // imitated without mouse events.
    m_bar.sizeSlider()->setSliderDown(true);
    EXPECT_TRUE(state->isAdjustingBrush());
    m_bar.sizeSlider()->setSliderDown(false);
    EXPECT_FALSE(state->isAdjustingBrush());
}

TEST_F(CutoutControlsTest, ANarrowBarStacksTwoRowsWithEveryControl)
{
    const auto state = makeState({400, 300});
    state->setOriginal(picture({400, 300}));
    m_bar.setState(state);
    m_bar.show();
    const int oneRow = m_bar.oneRowWidth();
    // The 40 points on either side of oneRowWidth() keep both sizes well clear of the switching
    // width.
    m_bar.resize(oneRow + 40, m_bar.sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_bar.isTwoRows());
    const int oneRowHeight = m_bar.sizeHint().height();

    m_bar.resize(oneRow - 40, m_bar.sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_bar.isTwoRows());
    EXPECT_GT(m_bar.sizeHint().height(), oneRowHeight);
    // No parent layout sizes the bar, so the test gives it the taller height it now asks for; at
    // the old height the second row might not fit.
    m_bar.resize(m_bar.width(), m_bar.sizeHint().height());
    QCoreApplication::processEvents();
    for (QWidget *control : controls()) {
        EXPECT_TRUE(control->isVisible());
        // Mapped into the bar's coordinates because a control may sit inside a nested container,
        // where its own geometry is relative to that container.
        const QRect place(control->mapTo(&m_bar, QPoint()), control->size());
        EXPECT_TRUE(m_bar.rect().contains(place)) << control->metaObject()->className();
    }
}
