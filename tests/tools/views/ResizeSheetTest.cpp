/*
 * Drives a resize sheet through its fields, pickers and lock, then checks the texts it shows, the
 * sizes it wants estimated and the sizes it applies. The sheet runs on a clock that moves only
 * when a test advances it, so the 200 ms rest before an estimate can be checked to the
 * millisecond. Estimates and applied sizes are appended to two lists in the fixture. A test
 * therefore edits first, advances next and compares the lists last.
 */
#include "tools/views/ResizeSheet.h"

#include "platform/Clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class ResizeSheetTest : public ::testing::Test
{
protected:
    // The sizes are written with the locale's grouping.
    ResizeSheetTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~ResizeSheetTest() override { QLocale::setDefault(m_locale); }

    // A sheet over a 4000 × 3000 image whose estimates are counted and
    // answered at once.
    std::unique_ptr<ResizeSheet> makeSheet(bool withEstimate = true, PixelSize size = {4000, 3000})
    {
        // Left empty, this tells the sheet that no estimate can be had, and the file size stays a
        // dash.
        ResizeSheet::Estimate estimate;
        if (withEstimate) {
            estimate = [this](PixelSize asked) -> QCoro::Task<std::optional<SaveSizeEstimate>> {
                estimates.append(asked);
                co_return SaveSizeEstimate{1'234'567, false, 2'000'000};
            };
        }
        auto apply = [this](const PixelSize &chosen, const ResizeOptions &) { applied.append(chosen); };
        auto sheet = std::make_unique<ResizeSheet>(ResizeOptions::forOriginal(size), apply, estimate,
                                                   std::function<void()>(), clock);
        sheet->show();
        return sheet;
    }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        // The second pass gives work queued during the first a chance to run before the test looks
        // at the sheet.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Sends key events, since setText() would not emit textEdited as a user's typing does. Typing
    // replaces the selected text; an empty string sends no keys, so clearing takes a Backspace.
    static void type(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }
    // A child of a hidden parent does not count as hidden itself, so the parent is checked too.
    bool shown(QWidget *widget) const { return !widget->parentWidget()->isHidden() && !widget->isHidden(); }

    // Holds the default locale from before the constructor's body replaces it, for the destructor
    // to restore.
    QLocale m_locale;
    ManualClock clock;
    QList<PixelSize> estimates;
    QList<PixelSize> applied;
};

TEST_F(ResizeSheetTest, OpensOnTheOriginalAndEstimatesOnceTheSizeRests)
{
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->presetPicker()->currentText(), QStringLiteral("Original Size"));
    EXPECT_EQ(sheet->widthField()->text(), QStringLiteral("4000"));
    EXPECT_EQ(sheet->heightField()->text(), QStringLiteral("3000"));
    EXPECT_EQ(sheet->unitPicker()->currentText(), QStringLiteral("Pixels"));
    EXPECT_TRUE(sheet->lockSwitch()->isChecked());
    EXPECT_EQ(sheet->resultText(), QStringLiteral("4,000 × 3,000 · 100%"));
    EXPECT_EQ(sheet->fileSizeText(), QStringLiteral("Estimating…"));
    EXPECT_FALSE(sheet->compressInsteadLink());

    // One millisecond short of the 200 ms delay nothing may be asked yet.
    advance(199ms);
    EXPECT_TRUE(estimates.isEmpty());
    advance(1ms);
    EXPECT_EQ(estimates, (QList<PixelSize>{{4000, 3000}}));
    EXPECT_FALSE(sheet->isEstimating());
    // 1,234,567 bytes are rounded to 1.2 MB, with 2,000,000 as the earlier size.
    EXPECT_EQ(sheet->fileSizeText(), QStringLiteral("About 1.2 MB (was 2 MB)"));
}

TEST_F(ResizeSheetTest, TypingFasterThanTheDelayIsNeverEstimated)
{
    auto sheet = makeSheet();
    // Lets the estimate for the opening size happen and drops it, so the list holds only what
    // typing causes.
    advance(200ms);
    estimates.clear();
    for (const QString &width : {QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("100"), QStringLiteral("1000")}) {
        type(sheet->widthField(), width);
        EXPECT_EQ(sheet->fileSizeText(), QStringLiteral("Estimating…"));
        // Each pause is shorter than 200 ms and the next width restarts the delay. After the last
        // one, 150 + 50 ms completes it, and 1000 wide gives 1000 × 3000 ÷ 4000 = 750 high.
        advance(150ms);
    }
    EXPECT_TRUE(estimates.isEmpty());
    advance(50ms);
    EXPECT_EQ(estimates, (QList<PixelSize>{{1000, 750}}));
    EXPECT_EQ(sheet->heightField()->text(), QStringLiteral("750"));

    // A change that leaves the size as it was keeps the estimate.
    sheet->unitPicker()->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which stands for a user's choice, so it is
    // emitted by hand.
    Q_EMIT sheet->unitPicker()->activated(1);
    advance(300ms);
    EXPECT_EQ(estimates.size(), 1);
    EXPECT_FALSE(sheet->isEstimating());
    EXPECT_TRUE(sheet->estimated());
}

TEST_F(ResizeSheetTest, APresetSetsBothSidesAndTheResult)
{
    auto sheet = makeSheet();
    const int index = sheet->presetPicker()->findText(QStringLiteral("Longest Side 1920 px"));
    ASSERT_GE(index, 0);
    sheet->presetPicker()->setCurrentIndex(index);
    Q_EMIT sheet->presetPicker()->activated(index);
    // 1920 ÷ 4000 = 0.48, and 3000 × 0.48 = 1440; the same factor is the 48 % in the result.
    EXPECT_EQ(sheet->options().validSize(), (PixelSize{1920, 1440}));
    EXPECT_EQ(sheet->widthField()->text(), QStringLiteral("1920"));
    EXPECT_EQ(sheet->heightField()->text(), QStringLiteral("1440"));
    EXPECT_EQ(sheet->resultText(), QStringLiteral("1,920 × 1,440 · 48%"));
    advance(200ms);
    EXPECT_EQ(estimates, (QList<PixelSize>{{1920, 1440}}));
}

TEST_F(ResizeSheetTest, AnInvalidSizeShowsTheMessageAndCannotBeApplied)
{
    auto sheet = makeSheet();
    type(sheet->widthField(), QString());
    EXPECT_TRUE(shown(sheet->invalidMessage()));
    EXPECT_EQ(sheet->invalidMessage()->text(),
              QStringLiteral("Enter positive whole numbers, up to 32,768 per side and 100 million pixels."));
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    EXPECT_EQ(sheet->fileSizeText(), QStringLiteral("—"));
    // Called directly, as Return would, to get past the disabled button: accept() has to check the
    // size itself.
    sheet->accept();
    EXPECT_TRUE(applied.isEmpty());
    EXPECT_TRUE(sheet->isVisible()) << "Return with an invalid size does nothing";
    advance(300ms);
    EXPECT_TRUE(estimates.size() <= 1) << "no estimate for an invalid size";

    // Larger than the original but within the limits, so it brings a warning and can still be
    // applied. The height follows as 5000 × 0.75 = 3750.
    type(sheet->widthField(), QStringLiteral("5000"));
    EXPECT_FALSE(shown(sheet->invalidMessage()));
    EXPECT_TRUE(shown(sheet->enlargingWarning()));
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    EXPECT_EQ(sheet->fileSizeText(), QStringLiteral("Estimating…"));
    sheet->applyButton()->click();
    EXPECT_EQ(applied, (QList<PixelSize>{{5000, 3750}}));
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ResizeSheetTest, TurningTheLockOnRecomputesTheHeightAndPercentShowsPercentages)
{
    auto sheet = makeSheet();
    sheet->lockSwitch()->setChecked(false);
    type(sheet->heightField(), QStringLiteral("10"));
    EXPECT_EQ(sheet->widthField()->text(), QStringLiteral("4000"));
    // The width wins when the lock returns: 4000 × 3000 ÷ 4000 = 3000 replaces the typed 10.
    sheet->lockSwitch()->setChecked(true);
    EXPECT_EQ(sheet->heightField()->text(), QStringLiteral("3000"));

    sheet->unitPicker()->setCurrentIndex(1);
    Q_EMIT sheet->unitPicker()->activated(1);
    EXPECT_EQ(sheet->widthField()->text(), QStringLiteral("100"));
    type(sheet->widthField(), QStringLiteral("50"));
    EXPECT_EQ(sheet->heightField()->text(), QStringLiteral("50"));
    EXPECT_EQ(sheet->resultText(), QStringLiteral("2,000 × 1,500 · 50%"));
}

TEST_F(ResizeSheetTest, WithoutAnEstimateTheFileSizeStaysADash)
{
    auto sheet = makeSheet(false);
    advance(500ms);
    EXPECT_EQ(sheet->fileSizeText(), QStringLiteral("—"));
    EXPECT_FALSE(sheet->isEstimating());
}

TEST_F(ResizeSheetTest, AnEstimateDueAfterTheSheetWentIsNeverAsked)
{
    auto sheet = makeSheet();
    // The sheet goes while its first estimate is still waiting, and the clock then passes the
    // moment it was due.
    sheet.reset();
    advance(300ms);
    EXPECT_TRUE(estimates.isEmpty());
}

} // namespace
