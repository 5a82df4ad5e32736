// The crop bar over a real store with one image open.

#include "OneImageTest.h"

#include "platform/UndoManager.h"
#include "tools/views/CropControls.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Checks the bar from both sides: its widgets are worked and the store's crop read back, or the
// store is changed and the widgets read.
class CropControlsTest : public OneImageTest
{
protected:
    // The crop tool open on a 4032 × 3024 photo, under its bar.
    void openCrop()
    {
        openOne(QStringLiteral("photo.jpg"), ScriptedImage{.size = {4032, 3024}});
        // The photo is not ready for editing as soon as it is opened, so the crop is toggled only
        // once the store allows it.
        ASSERT_TRUE(waitUntil([&] { return store().canBeginEditing(); }));
        // Built before the crop opens, so the bar has to pick the crop up from the store's change.
        m_controls = std::make_unique<CropControls>(store(), QIcon());
        store().toggleCrop();
        ASSERT_TRUE(store().crop());
    }

    // Chooses by visible text and needs openCrop() first. Setting the index a picker already has
    // emits no change, so picking "Free" on a fresh crop does nothing.
    void pick(const QString &preset)
    {
        QComboBox *picker = m_controls->presetPicker();
        const int index = picker->findText(preset);
        ASSERT_GE(index, 0) << qPrintable(preset);
        picker->setCurrentIndex(index);
    }

    // Needs an open crop; it dereferences the optional unchecked.
    PixelRect rect() { return store().crop()->rect; }

    std::unique_ptr<CropControls> m_controls;
};

TEST_F(CropControlsTest, ShowsNothingWithoutACropAndTheCropWhileOpen)
{
    openOne(QStringLiteral("photo.jpg"), ScriptedImage{.size = {4032, 3024}});
    ASSERT_TRUE(waitUntil([&] { return store().canBeginEditing(); }));
    CropControls controls(store(), QIcon());
    EXPECT_TRUE(controls.isHidden());

    store().toggleCrop();
    EXPECT_FALSE(controls.isHidden());
    QComboBox *picker = controls.presetPicker();
    EXPECT_EQ(picker->accessibleName(), "Aspect Ratio");
    EXPECT_EQ(picker->width(), CropControls::presetPickerWidth);
    QStringList offered;
    for (int index = 0; index < picker->count(); ++index)
        offered.append(picker->itemText(index));
    // The order is checked as well as the names.
    EXPECT_EQ(offered, QStringList({"Free", "Original", "1:1", "4:3", "3:2", "16:9"}));
    EXPECT_EQ(picker->currentText(), "Free");
    EXPECT_EQ(controls.orientationButton()->toolTip(), "Switch Orientation");
    EXPECT_EQ(controls.orientationButton()->accessibleName(), "Switch Orientation");
    EXPECT_EQ(controls.orientationButton()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(controls.sizeLabel()->accessibleName(), "Crop Size");
    EXPECT_EQ(controls.sizeLabel()->text(), "4032 × 3024");
    EXPECT_EQ(controls.cancelButton()->text(), "Cancel");
    EXPECT_EQ(controls.applyButton()->text(), "Apply");

    // The bar follows every change of the crop, from the overlay too.
    CropState changed = *store().crop();
    changed.preset = CropPreset::threeTwo;
    // Larger than the photo on purpose: the bar shows whatever rectangle the store holds. The
    // digits stay ungrouped here, unlike in the overlay's own size label.
    changed.rect = PixelRect{10, 20, 12000, 8000};
    store().setCrop(changed);
    EXPECT_EQ(picker->currentText(), "3:2");
    EXPECT_EQ(controls.sizeLabel()->text(), "12000 × 8000");

    store().endCrop();
    EXPECT_TRUE(controls.isHidden());
}

TEST_F(CropControlsTest, PresetsAndOrientationReplaceTheRectangle)
{
    openCrop();
    pick(QStringLiteral("Original"));
    EXPECT_EQ(store().crop()->preset, CropPreset::original);
    EXPECT_EQ(rect(), (PixelRect{0, 0, 4032, 3024}));
    m_controls->orientationButton()->click();
    EXPECT_TRUE(store().crop()->portrait);
    // Turned upright, 4:3 becomes 3:4. The full height of 3024 gives a width of 3024 × 3 / 4 =
    // 2268, centred at (4032 − 2268) / 2 = 882.
    EXPECT_EQ(rect(), (PixelRect{882, 0, 2268, 3024}));
    EXPECT_EQ(m_controls->sizeLabel()->text(), "2268 × 3024");

    // "Free" keeps the shape it is given, now free to change.
    pick(QStringLiteral("16:9"));
    const PixelRect wide = rect();
    // The full height again: 3024 × 9 / 16 = 1701 wide. Centring gives (4032 − 1701) / 2 = 1165.5,
    // which ends as 1165.
    EXPECT_EQ(wide, (PixelRect{1165, 0, 1701, 3024})) << "upright, as the orientation was switched";
    pick(QStringLiteral("Free"));
    EXPECT_EQ(store().crop()->preset, CropPreset::free);
    EXPECT_EQ(rect(), wide);
}

// A square is the same either way up and "Free" has no ratio to turn. "Original" can be turned
// because this photo is not square.
TEST_F(CropControlsTest, OrientationIsOffOnlyForFreeAndSquare)
{
    openCrop();
    const struct
    {
        const char *preset;
        bool enabled;
    } cases[] = {{"Free", false}, {"Original", true}, {"1:1", false}, {"4:3", true}, {"3:2", true}, {"16:9", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.preset);
        pick(QString::fromLatin1(c.preset));
        EXPECT_EQ(m_controls->orientationButton()->isEnabled(), c.enabled);
    }
}

TEST_F(CropControlsTest, CancelEndsTheCropAndApplyCropsInOneStep)
{
    openCrop();
    m_controls->cancelButton()->click();
    EXPECT_FALSE(store().crop());
    // Cancelling must leave no trace in the history, not even an empty step.
    EXPECT_FALSE(store().currentEditSession()->undoManager().canUndo());

    store().toggleCrop();
    // A square cannot cover a 4032 × 3024 photo, so Apply has something to cut off.
    pick(QStringLiteral("1:1"));
    m_controls->applyButton()->click();
    EXPECT_FALSE(store().crop());
    UndoManager &undo = store().currentEditSession()->undoManager();
    EXPECT_EQ(undo.undoActionName(), "Crop");
    undo.undo();
    // A single undo has to empty the history; a second step left behind by Apply would show here.
    EXPECT_FALSE(undo.canUndo()) << "one step";
}

// Escape and Return reach the bar from anywhere in its window while a crop
// is open, but not from a text field and not while no crop is open.
TEST_F(CropControlsTest, EscapeAndReturnActWhileACropIsOpenOutsideTextFields)
{
    openCrop();
    QWidget window;
    // A second bar on the same store: the one from openCrop() has no window, so only this one can
    // take keys typed here. The window owns it and deletes it.
    auto *controls = new CropControls(store(), QIcon(), &window);
    auto *field = new QLineEdit(&window);
    field->move(0, 100);
    auto *other = new QPushButton(QStringLiteral("Other"), &window);
    other->move(0, 150);
    window.show();
    // Key focus needs an active window, so the keys below wait for it.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(controls->isVisible());

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(store().crop()) << "the field keeps its keys";

    other->setFocus();
    // Works the picker of the other bar, from openCrop(). The change still counts, because both
    // bars share the store's crop.
    pick(QStringLiteral("1:1"));
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_FALSE(store().crop());
    EXPECT_EQ(store().currentEditSession()->undoManager().undoActionName(), "Crop");

    // Return closed the crop by applying it, so Escape needs a new one to cancel.
    store().toggleCrop();
    ASSERT_TRUE(store().crop());
    QTest::keyClick(other, Qt::Key_Escape);
    EXPECT_FALSE(store().crop());
    const QString before = store().currentEditSession()->undoManager().undoActionName();
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_FALSE(store().crop());
    EXPECT_EQ(store().currentEditSession()->undoManager().undoActionName(), before);
}

} // namespace
