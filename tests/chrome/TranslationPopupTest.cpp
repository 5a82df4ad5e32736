// The translation popup over a real store and the installed translator.

#include "workspace/WorkspaceStoreFixture.h"

#include "chrome/views/TranslationPopup.h"
#include "text/ApertiumTranslator.h"
#include "text/ScriptedTranslator.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Each popup test goes the same way: showPopup builds the store and the popup, the test puts a
// text into the store, and the popup reacts to that change without being called directly. The
// translation arrives later, so a test first waits until the popup's text is no longer
// "Translating…" and only then reads the result.
class TranslationPopupTest : public WorkspaceStoreTest
{
protected:
    // A store that translates with `provider` for a person who prefers
    // `languages`, and the popup over a shown window.
    TranslationPopup &showPopup(std::shared_ptr<TranslationProvider> provider, QStringList languages)
    {
        // The hook has to be set before makeStore, or the store would be built without this
        // provider and these languages. Both are captured by value because the lambda is kept in a
        // member and outlives this call's parameters.
        adjustServices = [provider, languages](WorkspaceStoreServices &services) {
            services.translationProvider = provider;
            services.preferredLanguages = [languages] { return languages; };
        };
        makeStore();
        m_window.resize(800, 600);
        m_window.show();
        m_popup = std::make_unique<TranslationPopup>(store(), &m_window);
        return *m_popup;
    }

    // Whether every text of the popup is shown whole at its width.
    static bool textsFit(const TranslationPopup &popup)
    {
        // A label's width is fixed by the popup's layout, so a text that is too long shows up as
        // missing height. A label 40 high whose text needs 60 at its present width makes the
        // result false.
        for (const QLabel *label : popup.findChildren<QLabel *>())
            if (label->height() < label->heightForWidth(label->width()))
                return false;
        return true;
    }

    // Asks the installed program for the expected text, so that the test compares two ways of
    // reaching the same language data and holds no fixed Spanish sentence that other data could
    // change.
    static QString commandLineTranslation(const QString &text)
    {
        QProcess apertium;
        // The -u option leaves out the asterisk that apertium otherwise puts before words it
        // doesn't know.
        apertium.start(QStringLiteral("apertium"), {QStringLiteral("-u"), QStringLiteral("eng-spa")});
        apertium.write(text.toUtf8() + '\n');
        // The program reads until its input ends. With the channel left open it would wait for
        // more, and the call below would use up its 60 seconds.
        apertium.closeWriteChannel();
        apertium.waitForFinished(60000);
        return QString::fromUtf8(apertium.readAllStandardOutput()).trimmed();
    }

    // Declared before the popup, so it is destroyed after it: the popup is deleted while the
    // window it was given still exists.
    QWidget m_window;
    std::unique_ptr<TranslationPopup> m_popup;
};

TEST_F(TranslationPopupTest, ShowsApertiumsSpanishAndEscapeClearsTheText)
{
    if (QStandardPaths::findExecutable(QStringLiteral("apertium")).isEmpty())
        GTEST_SKIP() << "apertium is not installed";
    TranslationPopup &popup =
        showPopup(std::make_shared<ApertiumTranslator>(), {QStringLiteral("es-ES"), QStringLiteral("en-US")});

    const QString sentence = QStringLiteral("The exit is on the left of the building.");
    store().setTranslationText(sentence);
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.sourceText(), sentence);
    // An error text ends this wait too. The comparison with the command line's answer then tells
    // it from a translation.
    ASSERT_TRUE(waitUntil([&] { return popup.translationText() != QStringLiteral("Translating…"); }));
    EXPECT_EQ(popup.translationText(), commandLineTranslation(sentence));
    // The person prefers "es-ES" but the chooser holds "es": the region doesn't count when
    // languages are matched.
    EXPECT_EQ(popup.targetChooser()->currentData().toString(), QStringLiteral("es"));

    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    // Escape has to clear the text in the store as well as hide the popup.
    EXPECT_FALSE(store().translationText());

    // The same popup must come back for a new text after it was dismissed.
    store().setTranslationText(QStringLiteral("Open every day."));
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.sourceText(), QStringLiteral("Open every day."));
}

// An English interface and an English text: the popup translates into what
// its menu shows, an offered language, and shows the whole of every text.
TEST_F(TranslationPopupTest, TranslatesIntoTheOfferedLanguageItsMenuShows)
{
    auto translator = std::make_shared<ScriptedTranslator>();
    // English is offered as well, yet it is the text's own language, so Spanish is the one target
    // left although the person prefers only English.
    translator->languages = {QStringLiteral("en"), QStringLiteral("es")};
    TranslationPopup &popup = showPopup(translator, {QStringLiteral("en-US")});

    // Long enough to need several lines, which gives the check of the label heights something to
    // find.
    const QString sentence = QStringLiteral("The exit is on the left of the building, next to the stairs that lead "
                                            "down to the car park and the bicycle racks.");
    store().setTranslationText(sentence);
    ASSERT_TRUE(waitUntil([&] { return popup.translationText() != QStringLiteral("Translating…"); }));
    // The scripted translator answers in capitals, so this text can only have come through the
    // provider and isn't the source shown again.
    EXPECT_EQ(popup.translationText(), sentence.toUpper());
    EXPECT_EQ(popup.targetChooser()->currentData().toString(), QStringLiteral("es"));
    EXPECT_EQ(translator->lastTarget(), popup.targetChooser()->currentData().toString());
    EXPECT_TRUE(textsFit(popup));
}

// Nothing translates from the text's language: the popup says so in full.
TEST_F(TranslationPopupTest, SaysInFullWhenNothingTranslatesFromTheTextsLanguage)
{
    auto translator = std::make_shared<ScriptedTranslator>();
    // The one offered language is the text's own, which leaves no target at all.
    translator->languages = {QStringLiteral("en")};
    TranslationPopup &popup = showPopup(translator, {QStringLiteral("en-US")});

    store().setTranslationText(QStringLiteral("The exit is on the left of the building."));
    ASSERT_TRUE(waitUntil([&] { return popup.translationText() != QStringLiteral("Translating…"); }));
    EXPECT_EQ(popup.translationText(), QStringLiteral("Translation from English isn't available on this computer."));
    // The message comes without a call to the provider: no translation is attempted when there is
    // no target.
    EXPECT_EQ(translator->translations(), 0);
    EXPECT_FALSE(popup.targetChooser()->isEnabled());
    EXPECT_TRUE(textsFit(popup));
}

// The target: a preferred language offered for the text, else the first
// offered one, never the text's own language.
TEST(TranslationTarget, IsAnOfferedLanguageOtherThanTheSource)
{
    const QStringList offered{QStringLiteral("es"), QStringLiteral("fr")};
    // "en-US" counts as the source language "en" and is passed over, so the first offered language
    // is taken.
    EXPECT_EQ(TranslationPopup::chooseTarget({QStringLiteral("en-US")}, QStringLiteral("en"), offered),
              QStringLiteral("es"));
    // "fr-CA" matches "fr", and that preference wins although "es" comes first in the offered
    // list.
    EXPECT_EQ(TranslationPopup::chooseTarget({QStringLiteral("en-GB"), QStringLiteral("fr-CA")}, QStringLiteral("en"),
                                             offered),
              QStringLiteral("fr"));
    // German isn't offered, so the choice falls back to the first offered language.
    EXPECT_EQ(TranslationPopup::chooseTarget({QStringLiteral("de")}, QStringLiteral("en"), offered),
              QStringLiteral("es"));
    // With nothing offered there is no fallback either, and the result is empty.
    EXPECT_EQ(TranslationPopup::chooseTarget({QStringLiteral("en")}, QStringLiteral("en"), {}), std::nullopt);
}

} // namespace
