// The markup bar's style popovers: what they mark, what they write into the
// markup state, and the process-wide font list.

#include "tools/views/MarkupStyleControls.h"
#include "tools/views/ToolToggleButton.h"
#include "workspace/MarkupState.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

#include <QCheckBox>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

// The fonts these tests see: only Debian's DejaVu core fonts, through a
// private fontconfig set up before the application starts.
struct PrivateFonts
{
    PrivateFonts()
    {
        QFile config(folder.filePath(QStringLiteral("fonts.conf")));
        // If the file can't be written, the variable stays unset and fontconfig uses the machine's
        // own setup; the font list test then sees whatever is installed.
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The cache goes into the temporary folder as well, so the run neither reads nor writes
        // the user's font cache.
        config.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                    "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                                    "<cachedir>%1</cachedir></fontconfig>\n")
                         .arg(folder.filePath(QStringLiteral("cache")))
                         .toUtf8());
        // Closing flushes the text to disk before fontconfig is pointed at the file.
        config.close();
        // The variable holds for the whole process, so other tests in the same executable see
        // these fonts too. The last argument replaces a value that is already set.
        setenv("FONTCONFIG_FILE", QFile::encodeName(config.fileName()).constData(), 1);
    }
    // Deletes the folder when destroyed, so it has to live as long as the configuration is in use.
    QTemporaryDir folder;
};
// At namespace scope, the constructor runs during static initialisation. Made inside a test, it
// would come after the application had already read its fonts.
const PrivateFonts privateFonts;

// Drives the style controls without a canvas: each test ties one or more controls to a shared
// state and checks both directions, clicks that change the state and state changes that alter what
// is marked.
class MarkupStyleControlsTest : public ::testing::Test
{
protected:
    MarkupStyleControlsTest() { state = std::make_shared<MarkupState>(edit, PixelSize{4000, 3000}, PixelSize{4000, 3000}); }

    // Returns a shape that is not yet in the recipe; committing it also selects it, and from then
    // on the controls show its style. Only a text gets content.
    Annotation shape(MarkupTool tool)
    {
        Annotation annotation = state->newAnnotation({100, 100});
        annotation.tool = tool;
        annotation.points = {AnnotationPoint::from({100, 100}), AnnotationPoint::from({400, 300})};
        if (tool == MarkupTool::text)
            annotation.text = QStringLiteral("Hello");
        return annotation;
    }
    // Labels of the selected rows in row order. An empty list means that no row is marked, a valid
    // result when the value matches no preset.
    static QStringList marked(const QList<MarkupSampleRow *> &rows)
    {
        QStringList labels;
        for (const MarkupSampleRow *row : rows) {
            if (row->isSelected())
                labels.append(row->text());
        }
        return labels;
    }
    static QStringList labels(const QList<MarkupSampleRow *> &rows)
    {
        QStringList texts;
        for (const MarkupSampleRow *row : rows)
            texts.append(row->text());
        return texts;
    }

    // Declared before the state that is built on it, so it is destroyed after the fixture's
    // pointer to that state.
    ImageEditSession edit{QStringLiteral("a")};
    std::shared_ptr<MarkupState> state;
};

TEST_F(MarkupStyleControlsTest, TheLinePopoverMarksTheSelectionsValuesElseTheStates)
{
    MarkupLineStyleControl control({});
    control.setState(state);
    EXPECT_EQ(labels(control.widthRows()),
              QStringList({"2 px", "4 px", "8 px", "16 px", "32 px", "64 px", "128 px"}));
    EXPECT_EQ(labels(control.patternRows()), QStringList({"Solid", "Dashed", "Dotted"}));
    // 6 lies between the presets 4 and 8 and must not be rounded to either.
    state->setLineWidth(6);
    EXPECT_EQ(marked(control.widthRows()), QStringList()) << "no preset is 6";
    EXPECT_EQ(marked(control.patternRows()), QStringList({"Solid"}));

    Annotation line = shape(MarkupTool::line);
    line.lineWidth = 64;
    line.lineStyle = AnnotationLineStyle::dotted;
    state->commit(line);
    EXPECT_EQ(marked(control.widthRows()), QStringList({"64 px"}));
    EXPECT_EQ(marked(control.patternRows()), QStringList({"Dotted"}));
    control.togglePopover();
    EXPECT_TRUE(control.popover()->isVisible());
    // Row 1 is "Dashed". The click changes the selected line and also the state's own style, as
    // the check after deselecting shows.
    QTest::mouseClick(control.patternRows()[1], Qt::LeftButton);
    EXPECT_EQ(state->selectedAnnotation()->lineStyle, AnnotationLineStyle::dashed);
    EXPECT_TRUE(control.popover()->isVisible()) << "a chosen row leaves the popover open";
    state->setSelectedID(std::nullopt);
    // The state's width is still 6: committing a line of 64 did not change it, so again no preset
    // fits.
    EXPECT_EQ(marked(control.widthRows()), QStringList());
    EXPECT_EQ(marked(control.patternRows()), QStringList({"Dashed"}));

    // The expected heights are a sixth of the width, held between 1 and 10: 4 / 6 is raised to 1,
    // 8 / 6 stays, and 64 / 6 = 10.67 is cut to 10.
    for (const auto &[width, height] : {std::pair{2.0, 1.0}, {4.0, 1.0}, {8.0, 8 / 6.0}, {64.0, 10.0}, {128.0, 10.0}})
        EXPECT_DOUBLE_EQ(MarkupLineStyleControl::sampleHeight(width), height) << width;
    const QPen solid = MarkupLineStyleControl::samplePen(AnnotationLineStyle::solid, Qt::black);
    const QPen dashed = MarkupLineStyleControl::samplePen(AnnotationLineStyle::dashed, Qt::black);
    const QPen dotted = MarkupLineStyleControl::samplePen(AnnotationLineStyle::dotted, Qt::black);
    EXPECT_EQ(solid.style(), Qt::SolidLine);
    ASSERT_EQ(dashed.dashPattern().size(), 2);
    // QPen measures dash patterns in pen widths, so each entry is multiplied by the width to get
    // the drawn length: 9 on, 5 off.
    EXPECT_DOUBLE_EQ(dashed.dashPattern()[0] * dashed.widthF(), 9);
    EXPECT_DOUBLE_EQ(dashed.dashPattern()[1] * dashed.widthF(), 5);
    EXPECT_EQ(dashed.capStyle(), Qt::FlatCap);
    EXPECT_EQ(dotted.capStyle(), Qt::RoundCap) << "round dots";
    EXPECT_DOUBLE_EQ(dotted.dashPattern()[1] * dotted.widthF(), 6);
}

TEST_F(MarkupStyleControlsTest, TheBlockPopoverOffersTheMosaicSizes)
{
    MarkupBlockSizeControl control({});
    control.setState(state);
    EXPECT_EQ(labels(control.rows()), QStringList({"4 px", "8 px", "16 px", "32 px", "64 px"}));
    EXPECT_EQ(marked(control.rows()), QStringList({"16 px"}));
    QTest::mouseClick(control.rows()[3], Qt::LeftButton);
    EXPECT_EQ(state->blockSize(), 32);
    EXPECT_EQ(marked(control.rows()), QStringList({"32 px"}));
    // A quarter of the block size, held between 3 and 12: 4 and 8 give 3, 16 gives 4, 32 gives 8,
    // and 64 would give 16 but stops at 12.
    const double sides[] = {3, 3, 4, 8, 12};
    for (qsizetype index = 0; index < 5; ++index)
        EXPECT_DOUBLE_EQ(MarkupBlockSizeControl::sampleSide(MarkupState::blockSizePresets()[index]), sides[index]);
}

TEST_F(MarkupStyleControlsTest, TheFillShowsNoFillAndAPickedColourSetsOne)
{
    MarkupColorControl fill(true);
    MarkupColorControl border(false);
    fill.setState(state);
    border.setState(state);
    // Stands in for the colour dialog, which would block the test. The title is checked inside it,
    // so that check depends on the click further down, and the colour found in the state
    // afterwards shows that it ran.
    fill.pickColor = [](const QColor &, const QString &title, QWidget *) {
        EXPECT_EQ(title, QStringLiteral("Annotation Fill"));
        return QColor(0, 0, 255);
    };
    EXPECT_EQ(fill.button()->accessibleName(), QStringLiteral("Annotation Fill"));
    EXPECT_EQ(border.button()->accessibleName(), QStringLiteral("Border Color"));
    // A fully transparent swatch is how the control reports that there is no fill.
    EXPECT_EQ(fill.swatchColor().alpha(), 0);
    EXPECT_TRUE(fill.noFillToggle()->isChecked());
    // The clear swatch is crossed by a red diagonal.
    fill.resize(fill.sizeHint());
    const QImage face = fill.button()->grab().toImage();
    bool red = false;
    // One strongly red pixel is enough, and both loops stop at it. Exact positions would depend on
    // the style and on antialiasing.
    for (int y = 0; y < face.height() && !red; ++y)
        for (int x = 0; x < face.width() && !red; ++x)
            red = face.pixelColor(x, y).red() > 200 && face.pixelColor(x, y).green() < 80;
    EXPECT_TRUE(red);

    QTest::mouseClick(fill.pickerButton(), Qt::LeftButton);
    ASSERT_TRUE(state->fillColor());
    // rgb() leaves out the alpha, so just the three colour channels are compared.
    EXPECT_EQ(state->fillColor()->toColor().rgb(), QColor(0, 0, 255).rgb());
    EXPECT_FALSE(fill.noFillToggle()->isChecked());
    EXPECT_EQ(fill.swatchColor().rgb(), QColor(0, 0, 255).rgb());

    fill.noFillToggle()->setChecked(true);
    EXPECT_FALSE(state->fillColor());
    // Switching the fill back on does not bring back the blue picked before; it starts from the
    // state's current colour.
    fill.noFillToggle()->setChecked(false);
    ASSERT_TRUE(state->fillColor());
    EXPECT_EQ(*state->fillColor(), state->color()) << "the border colour becomes the fill";
}

TEST_F(MarkupStyleControlsTest, TheSizeFieldStoresALimitedFiniteSize)
{
    MarkupTextStyleControl control({});
    control.setState(state);
    control.togglePopover();
    QLineEdit *field = control.sizeField();
    // The order of the rows matters: "inf" follows a stored 512 and yet gives 24, so a value that
    // isn't finite falls back to 24 instead of keeping the previous size. 2 is raised to 4 and
    // 1000 cut to 512.
    for (const auto &[typed, stored] : {std::pair{"2", 4.0}, {"1000", 512.0}, {"inf", 24.0}, {"nan", 24.0}, {"30", 30.0}}) {
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(typed));
        // The field lets "inf" and "nan" be typed, so they have to be handled when Return stores
        // the value; "abc" is stopped at the keys.
        EXPECT_EQ(field->text(), QString::fromLatin1(typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(state->fontSize(), stored) << typed;
    }
    field->clear();
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(field->text(), QString()) << "letters are refused";

    // One step below the limit: the first click reaches 512 and disables the button, and the
    // second must change nothing.
    state->setFontSize(511);
    QTest::mouseClick(control.stepUp(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(state->fontSize(), 512);
    EXPECT_FALSE(control.stepUp()->isEnabled());
    QTest::mouseClick(control.stepUp(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(state->fontSize(), 512);
    // The same at the lower end: 5 goes to 4, and the second click stays there.
    state->setFontSize(5);
    QTest::mouseClick(control.stepDown(), Qt::LeftButton);
    QTest::mouseClick(control.stepDown(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(state->fontSize(), 4);
}

TEST_F(MarkupStyleControlsTest, TextStylesChangeTheSelectionAsOneStepElseTheNextText)
{
    MarkupTextStyleControl control({});
    control.setState(state);
    QTest::mouseClick(control.boldButton(), Qt::LeftButton);
    EXPECT_TRUE(state->bold());
    EXPECT_EQ(edit.undoManager().undoCount(), 0) << "nothing selected: only the next text's style";

    Annotation text = shape(MarkupTool::text);
    text.bold = true;
    state->commit(text);
    // Read after the commit, which is a step of its own, so that the click on Bold is counted
    // alone.
    const int steps = edit.undoManager().undoCount();
    EXPECT_TRUE(control.boldButton()->isOn());
    QTest::mouseClick(control.boldButton(), Qt::LeftButton);
    EXPECT_FALSE(state->selectedAnnotation()->bold);
    // The click restyles the selected text and the style for the next one together, though just
    // the former is an undo step.
    EXPECT_FALSE(state->bold());
    EXPECT_EQ(edit.undoManager().undoCount(), steps + 1);
    EXPECT_EQ(edit.undoManager().undoActionName(), QStringLiteral("Style Annotation"));

    // The group's button ids are the numeric values of the alignment cases, so reordering either
    // side alone would pick the wrong segment.
    control.alignment()->button(int(AnnotationTextAlignmentCase::center))->click();
    EXPECT_EQ(state->selectedAnnotation()->textAlignment, AnnotationTextAlignment::center);
    QStringList segments;
    for (QAbstractButton *segment : control.alignment()->buttons())
        segments.append(segment->toolTip());
    EXPECT_EQ(segments, QStringList({"Align Left", "Align Center", "Align Right", "Justify"}));
    EXPECT_EQ(control.popover()->width(), 280);

    // The text colour and the border colour are one value.
    MarkupColorControl border(false);
    border.setState(state);
    control.pickColor = [](const QColor &, const QString &, QWidget *) { return QColor(0, 128, 0); };
    QTest::mouseClick(control.colorWell(), Qt::LeftButton);
    EXPECT_EQ(state->selectedAnnotation()->color.toColor().rgb(), QColor(0, 128, 0).rgb());
    // The border control was not touched; it follows because both controls read the same state.
    EXPECT_EQ(border.swatchColor().rgb(), QColor(0, 128, 0).rgb());
}

TEST_F(MarkupStyleControlsTest, TheFontListIsBuiltOnceWithTheSystemFontFirst)
{
    MarkupTextStyleControl first({});
    MarkupTextStyleControl second({});
    first.setState(state);
    second.setState(state);
    first.togglePopover();
    second.togglePopover();
    // Both popovers are open, yet the list was built once. As it is shared by the whole process,
    // the count stays 1 even if another test opened a text popover earlier.
    EXPECT_EQ(MarkupTextStyleControl::fontListBuilds(), 1);
    std::cout << "font list: " << MarkupTextStyleControl::fontNames().size() << " faces in "
              << MarkupTextStyleControl::fontListMilliseconds() << " ms\n";

    QComboBox *picker = first.fontPicker();
    // Needs at least one font besides the system entry, so the DejaVu fonts must be installed in
    // the folder named in the private configuration.
    ASSERT_GT(picker->count(), 1);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("System Font"));
    // The item's text is what the user reads; its data is the name kept in the annotation's style.
    EXPECT_EQ(picker->itemData(0).toString(), QStringLiteral(".AppleSystemUIFont"));
    EXPECT_EQ(picker->currentIndex(), 0) << "the system font is shown for its name";
    const QStringList names = MarkupTextStyleControl::fontNames();
    // Any other family here would mean that the private configuration was not in effect.
    for (const QString &name : names)
        EXPECT_TRUE(name.startsWith(QStringLiteral("DejaVu"))) << qPrintable(name);
    EXPECT_TRUE(names.contains(QStringLiteral("DejaVu Sans Bold")));
    EXPECT_LT(names.indexOf(QStringLiteral("DejaVu Sans Bold")), names.indexOf(QStringLiteral("DejaVu Serif Bold")));

    picker->setCurrentIndex(picker->findText(QStringLiteral("DejaVu Sans Bold")));
    // Qt sends activated() for a choice made by the user, not for setCurrentIndex(), so the test
    // emits it to stand for the click.
    Q_EMIT picker->activated(picker->currentIndex());
    EXPECT_EQ(state->fontName(), QStringLiteral("DejaVu Sans Bold"));
    // The second control shows the new font without being touched, through the shared state.
    EXPECT_EQ(second.fontPicker()->currentText(), QStringLiteral("DejaVu Sans Bold"));
}

} // namespace
