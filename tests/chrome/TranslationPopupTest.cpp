// The translation popup over a real store and the installed translator.

#include "workspace/WorkspaceStoreFixture.h"

#include "chrome/views/TranslationPopup.h"
#include "text/ApertiumTranslator.h"

#include <QComboBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

class TranslationPopupTest : public WorkspaceStoreTest
{
protected:
    static QString commandLineTranslation(const QString &text)
    {
        QProcess apertium;
        apertium.start(QStringLiteral("apertium"), {QStringLiteral("-u"), QStringLiteral("eng-spa")});
        apertium.write(text.toUtf8() + '\n');
        apertium.closeWriteChannel();
        apertium.waitForFinished(60000);
        return QString::fromUtf8(apertium.readAllStandardOutput()).trimmed();
    }
};

TEST_F(TranslationPopupTest, ShowsApertiumsSpanishAndEscapeClearsTheText)
{
    if (QStandardPaths::findExecutable(QStringLiteral("apertium")).isEmpty())
        GTEST_SKIP() << "apertium is not installed";
    adjustServices = [](WorkspaceStoreServices &services) {
        services.translationProvider = std::make_shared<ApertiumTranslator>();
        services.preferredLanguages = [] { return QStringList{QStringLiteral("es-ES"), QStringLiteral("en-US")}; };
    };
    makeStore();
    QWidget window;
    window.resize(800, 600);
    window.show();
    TranslationPopup popup(store(), &window);

    const QString sentence = QStringLiteral("The exit is on the left of the building.");
    store().setTranslationText(sentence);
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.sourceText(), sentence);
    ASSERT_TRUE(waitUntil([&] { return popup.translationText() != QStringLiteral("Translating…"); }));
    EXPECT_EQ(popup.translationText(), commandLineTranslation(sentence));
    EXPECT_EQ(popup.targetChooser()->currentData().toString(), QStringLiteral("es"));

    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(store().translationText());

    store().setTranslationText(QStringLiteral("Open every day."));
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.sourceText(), QStringLiteral("Open every day."));
}

} // namespace
