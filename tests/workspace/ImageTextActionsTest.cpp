/*
 * Drives the text commands of a store that holds one image and checks what reaches the clipboard,
 * the toast, the translation popup and the recorded feature events. The fixture puts a fake
 * recognizer into the store's services and attaches a fake Live Text canvas and a presentation
 * with a pasteboard. A command that needs recognition sets imageTextRequest, and its run is over
 * when that request is empty again. The clipboard starts as "before", which tells an untouched
 * clipboard from a written one. Tests about timing latch the recognizer, change something while it
 * is held and then release it.
 */
#include "OneImageTest.h"
#include "TextFakes.h"

#include "model/errors/LocalizedError.h"
#include "platform/Pasteboard.h"
#include "workspace/ImageTextActions.h"
#include "workspace/ImageTextPresentation.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Carries a text found nowhere else, so a test can tell that the store shows the error's own
// description.
class FailedRecognition : public LocalizedError
{
public:
    QString localizedDescription() const override { return QStringLiteral("The recognizer broke."); }
};

class TextActionsTest : public OneImageTest
{
protected:
    void open(const QString &name = QStringLiteral("a.jpg"), const ScriptedImage &image = {})
    {
        // Has to be set before openOne(), because the store receives its services when the image
        // is opened; canvas and presentation need the store and follow after it.
        adjustServices = [this](WorkspaceStoreServices &services) { m_recognizer.install(services); };
        openOne(name, image);
        store().setLiveTextCanvas(&m_canvas);
        m_presentation = std::make_unique<ImageTextPresentation>(store(), m_pasteboard);
        m_pasteboard.setText(QStringLiteral("before"));
    }
    void TearDown() override
    {
        // The presentation refers to the store and goes first. The canvas is a member of this
        // class and is destroyed before the store in the base class, so the store must let go of
        // the pointer here. m_store is empty if a test opened nothing.
        m_presentation.reset();
        if (m_store)
            store().setLiveTextCanvas(nullptr);
    }
    QStringList namesOf(const QString &feature) const
    {
        QStringList names;
        for (const auto &event : eventsOf(feature))
            names.append(event.event);
        return names;
    }
    QString toastText() const { return m_store->toast() ? m_store->toast()->message : QString(); }
    // False means that the request was still set when waitUntil() gave up, so the tests assert on
    // it before they look at results.
    bool runEnded() { return waitUntil([this] { return !store().imageTextRequest(); }); }

    FakeRecognizer m_recognizer;
    FakeLiveTextCanvas m_canvas;
    Pasteboard m_pasteboard;
    std::unique_ptr<ImageTextPresentation> m_presentation;
};

TEST_F(TextActionsTest, CopyAllTextPutsTheTextOnTheClipboard)
{
    open();
    m_recognizer.text = QStringLiteral("Hello world");
    store().text().recognizeText(false);
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(m_pasteboard.text(), QStringLiteral("Hello world"));
    EXPECT_EQ(toastText(), QStringLiteral("Text Copied"));
    EXPECT_EQ(namesOf(QStringLiteral("copy_text")),
              (QStringList{QStringLiteral("feature_started"), QStringLiteral("feature_completed")}));
}

TEST_F(TextActionsTest, CopyAllTextOnABlankImageLeavesTheClipboard)
{
    open();
    // The recognizer's text is left as it is by default, which gives the run nothing to copy.
    store().text().recognizeText(false);
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(m_pasteboard.text(), QStringLiteral("before"));
    EXPECT_EQ(toastText(), QStringLiteral("No text found."));
    const auto events = eventsOf(QStringLiteral("copy_text"));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].event, QStringLiteral("feature_failed"));
    EXPECT_EQ(events[1].properties.value(QStringLiteral("error_category")), QStringLiteral("no_text"));
}

TEST_F(TextActionsTest, AnotherWriterDuringRecognitionMeansNothingCopied)
{
    open();
    m_recognizer.text = QStringLiteral("Hello world");
    m_recognizer.latch();
    store().text().recognizeText(false);
    // The recognition must be under way before the clipboard changes; otherwise the foreign text
    // would already be there when the run starts and would not count as a change during it.
    ASSERT_TRUE(waitUntil([this] { return m_recognizer.calls() == 1; }));
    // Goes past m_pasteboard, so that it counts as a write by somebody else.
    QGuiApplication::clipboard()->setText(QStringLiteral("theirs"));
    m_recognizer.release();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(m_pasteboard.text(), QStringLiteral("theirs"));
    EXPECT_FALSE(store().toast());
    EXPECT_EQ(namesOf(QStringLiteral("copy_text")).last(), QStringLiteral("feature_cancelled"));
}

TEST_F(TextActionsTest, OfTwoQuickRequestsOnlyTheSecondIsCopied)
{
    open();
    m_recognizer.latch();
    m_recognizer.text = QStringLiteral("first");
    store().text().recognizeText(false);
    ASSERT_TRUE(waitUntil([this] { return m_recognizer.calls() == 1; }));
    store().text().recognizeText(false);
    ASSERT_TRUE(waitUntil([this] { return m_recognizer.calls() == 2; }));
    // Both calls are held when the text changes, so "second" is what the recognizer answers after
    // the release. That exactly one feature_completed is recorded, not two, shows that only one of
    // the answers was used.
    m_recognizer.text = QStringLiteral("second");
    m_recognizer.release();
    ASSERT_TRUE(runEnded());
    // Leaves time for a late answer to the first request to arrive before the clipboard is
    // checked.
    settle();
    EXPECT_EQ(m_pasteboard.text(), QStringLiteral("second"));
    EXPECT_EQ(namesOf(QStringLiteral("copy_text")).count(QStringLiteral("feature_completed")), 1);
}

TEST_F(TextActionsTest, ARotationDuringRecognitionDropsTheTextAndKeepsTheRequest)
{
    open();
    m_recognizer.text = QStringLiteral("Hello world");
    m_recognizer.latch();
    store().text().recognizeText(false);
    ASSERT_TRUE(waitUntil([this] { return m_recognizer.calls() == 1; }));
    // The image is no longer the one the recognition was started for, so its text is out of date
    // when it arrives.
    edit().applyGeometry(GeometryCommand::rotateLeft);
    m_recognizer.release();
    // Waits for the second event and not with runEnded(): the request stays set in this case, so
    // that wait would fail.
    ASSERT_TRUE(waitUntil([this] { return namesOf(QStringLiteral("copy_text")).size() == 2; }));
    EXPECT_EQ(m_pasteboard.text(), QStringLiteral("before"));
    EXPECT_FALSE(store().toast());
    EXPECT_TRUE(store().imageTextRequest());
}

TEST_F(TextActionsTest, ARecognitionErrorShowsItsTextAndClearsTheRequest)
{
    open();
    m_recognizer.error = std::make_exception_ptr(FailedRecognition());
    store().text().recognizeText(false);
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(store().errorMessage(), QStringLiteral("The recognizer broke."));
    EXPECT_EQ(m_pasteboard.text(), QStringLiteral("before"));
}

TEST_F(TextActionsTest, ALiveTextSelectionGoesToThePopupWithoutRecognition)
{
    open();
    // With a selection at hand the popup text is set within the call itself, so the checks below
    // need no wait.
    m_canvas.selection = QStringLiteral("Exit only");
    store().text().translateInPopover();
    EXPECT_EQ(store().translationText(), QStringLiteral("Exit only"));
    EXPECT_FALSE(store().imageTextRequest());
    // A recognition started by mistake would need a moment to show up; only after this does a
    // count of 0 mean anything.
    settle();
    EXPECT_EQ(m_recognizer.calls(), 0);
    EXPECT_EQ(namesOf(QStringLiteral("translate")), QStringList{QStringLiteral("tool_opened")});
}

TEST_F(TextActionsTest, ThePopupWithoutASelectionShowsTheRecognisedText)
{
    open();
    m_recognizer.text = QStringLiteral("The exit is on the left.");
    store().text().translateInPopover();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(store().translationText(), QStringLiteral("The exit is on the left."));
    // The popup uses the same recognition as copying but must leave the clipboard alone.
    EXPECT_EQ(m_pasteboard.text(), QStringLiteral("before"));
}

TEST_F(TextActionsTest, AnAnalysisWithoutTextAnswersAtOnce)
{
    open();
    // The canvas already knows that there is no text, so both commands below answer with the toast
    // at once and the recognizer is not asked.
    m_canvas.hasText = false;
    store().text().translateInPopover();
    EXPECT_EQ(toastText(), QStringLiteral("No text found."));
    EXPECT_FALSE(store().imageTextRequest());

    // Clears the first toast, so that the next one can only come from toggleTranslation().
    store().dismissToast();
    store().text().toggleTranslation();
    EXPECT_EQ(toastText(), QStringLiteral("No text found."));
    EXPECT_FALSE(store().imageTranslation().isActive());
    EXPECT_EQ(eventsOf(QStringLiteral("translate")).last().properties.value(QStringLiteral("error_category")),
              QStringLiteral("no_text"));
    EXPECT_EQ(m_recognizer.calls(), 0);
}

TEST_F(TextActionsTest, EditLockedImagesDisableEveryTextCommand)
{
    const struct
    {
        const char *name;
        ScriptedImage image;
    } cases[] = {
        {"animated.gif", {{400, 300}, 3, QStringLiteral("com.compuserve.gif")}},
        {"drawing.svg", {{400, 300}, 1, QStringLiteral("public.svg-image")}},
        {"layers.psd", {{400, 300}, 1, QStringLiteral("com.adobe.photoshop-image")}},
        {"photo.dng", {{400, 300}, 1, QStringLiteral("public.camera-raw-image")}},
    };
    for (const auto &locked : cases) {
        SCOPED_TRACE(locked.name);
        open(QString::fromLatin1(locked.name), locked.image);
        EXPECT_FALSE(store().text().canTranslate());
        EXPECT_FALSE(store().text().canUseLiveText());
        // The commands are called although they are reported as unavailable: they must turn back
        // by themselves and not rely on a disabled menu item.
        store().text().recognizeText(false);
        store().text().toggleTranslation();
        store().text().toggleLiveText();
        EXPECT_FALSE(store().imageTextRequest());
        EXPECT_FALSE(store().imageTranslation().isActive());
        EXPECT_EQ(m_canvas.toggles, 0);
        // Detaches presentation and canvas from this round's store before the next round opens
        // another image.
        TearDown();
    }
}

TEST_F(TextActionsTest, InTheGridCopyAllTextWorksAndLiveTextDoesNot)
{
    open();
    store().setMode(WorkspaceStore::Mode::grid);
    m_recognizer.text = QStringLiteral("Hello world");
    // Live Text acts on the canvas and is refused in this mode, while copying goes through the
    // recognizer and keeps working.
    EXPECT_FALSE(store().text().canUseLiveText());
    store().text().recognizeText(false);
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(m_pasteboard.text(), QStringLiteral("Hello world"));
}

TEST_F(TextActionsTest, LiveTextDuringACropEndsTheCropAsCancelled)
{
    open();
    store().toggleCrop();
    ASSERT_TRUE(store().crop());
    store().text().toggleLiveText();
    EXPECT_FALSE(store().crop());
    EXPECT_EQ(namesOf(QStringLiteral("crop")).last(), QStringLiteral("feature_cancelled"));
    EXPECT_TRUE(m_canvas.active);
    // The canvas is given a callback for an image in which it finds no text. Calling it by hand
    // plays that outcome after Live Text has been turned on.
    ASSERT_TRUE(m_canvas.onNoText);
    m_canvas.onNoText();
    EXPECT_EQ(toastText(), QStringLiteral("No text found."));
    EXPECT_EQ(eventsOf(QStringLiteral("live_text")).last().properties.value(QStringLiteral("enabled")), true);
}

// Live Text and an in-image translation are never shown together: the one
// turned on last takes the place of the other.
TEST_F(TextActionsTest, LiveTextAndTheTranslationTakeEachOthersPlace)
{
    open();
    TextBlock block;
    block.text = QStringLiteral("Exit");
    block.translation = QStringLiteral("Salida");
    // A finished translation of the current asset, built by hand, so the test needs no translator.
    ImageTranslationState shown;
    shown.result = ImageTranslationState::Result{store().currentAsset()->id, 0, {block}};
    store().setImageTranslation(shown);

    store().text().toggleLiveText();
    EXPECT_TRUE(m_canvas.active);
    EXPECT_FALSE(store().imageTranslation().isActive());

    // Without text on the canvas toggleTranslation() would stop at "No text found." and Live Text
    // would stay on.
    m_canvas.hasText = true;
    store().text().toggleTranslation();
    // No translation host runs in this fixture, so the request stays pending; it alone is enough
    // to turn Live Text off.
    EXPECT_TRUE(store().imageTranslation().request);
    EXPECT_FALSE(m_canvas.active);
}

TEST_F(TextActionsTest, CopyTranslationWritesOnlyTranslatedBlocks)
{
    open();
    // The source text is "x" in each block, so it would stand out if it reached the clipboard in
    // place of a translation.
    const auto block = [](std::optional<QString> translation) {
        TextBlock b;
        b.text = QStringLiteral("x");
        b.translation = std::move(translation);
        return b;
    };
    // Blocks without a translation are left out and the others joined by line breaks: A, none, C
    // gives "A\nC". An empty translation counts as none, so the second row has nothing to write
    // and the clipboard keeps "before".
    const struct
    {
        const char *name;
        std::vector<TextBlock> blocks;
        QString clipboard;
        bool toast;
    } cases[] = {
        {"second untranslated", {block(QStringLiteral("A")), block(std::nullopt), block(QStringLiteral("C"))},
         QStringLiteral("A\nC"), true},
        {"none translated", {block(std::nullopt), block(QString())}, QStringLiteral("before"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store and one clipboard, so both are reset for each row.
        m_pasteboard.setText(QStringLiteral("before"));
        store().dismissToast();
        ImageTranslationState shown;
        shown.result = ImageTranslationState::Result{store().currentAsset()->id, 0, c.blocks};
        store().setImageTranslation(shown);
        store().text().copyTranslation(m_pasteboard);
        EXPECT_EQ(m_pasteboard.text(), c.clipboard);
        EXPECT_EQ(store().toast().has_value(), c.toast);
    }
}

TEST(PreferredLanguages, TheCLocaleCountsAsUSEnglish)
{
    // C and POSIX name no language and are read as en-US. The replacement keeps its place in the
    // list, so POSIX, de-DE becomes en-US, de-DE and English stays the first choice.
    EXPECT_EQ(ImageTextActions::preferredLanguages({QStringLiteral("C")}), QStringList{QStringLiteral("en-US")});
    EXPECT_EQ(ImageTextActions::preferredLanguages({QStringLiteral("POSIX"), QStringLiteral("de-DE")}),
              (QStringList{QStringLiteral("en-US"), QStringLiteral("de-DE")}));
}

} // namespace
