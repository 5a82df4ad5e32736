/*
 * Runs in-image translations from the toggle to the translated blocks. The toggle starts
 * recognition, ImageTranslationHost passes the recognised blocks to the translation provider, and
 * the answers end up in the blocks that the store's text actions hand out for drawing. Recognition
 * is faked throughout; the provider is scripted except in the last two tests, which use
 * ApertiumTranslator. The fixture sets the services before the image is opened and builds the host
 * on the store afterwards. Latching the recognizer or holding the translator stops a run in a
 * known phase, where a test can edit, clear or replace the request.
 */
#include "OneImageTest.h"
#include "TextFakes.h"

#include "text/ApertiumTranslator.h"
#include "text/ScriptedTranslator.h"
#include "workspace/ImageTextActions.h"
#include "workspace/ImageTranslationHost.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Whole sentences, because the blocks carry no language of their own and it has to be told from
// the text.
const QStringList englishSentences{
    QStringLiteral("Please keep this door closed at all times."),
    QStringLiteral("The museum is open every day except on public holidays."),
    QStringLiteral("Visitors must show their tickets at the main entrance."),
    QStringLiteral("Children under twelve years of age travel for free."),
    QStringLiteral("Smoking is not allowed anywhere inside the building."),
};

TextBlock block(const QString &text)
{
    TextBlock b;
    b.text = text;
    b.rect = QRectF(0.1, 0.1, 0.5, 0.1);
    b.lineHeight = 0.05;
    b.lineCount = 1;
    return b;
}

class TranslationHostTest : public OneImageTest
{
protected:
    void open(int blocks = 2, QStringList preferred = {QStringLiteral("es-ES")})
    {
        // `blocks` must not exceed the five sentences. Blocks are appended, so a test that opens
        // twice has to clear the recognizer's list in between.
        for (int i = 0; i < blocks; ++i)
            m_recognizer.blocks.push_back(block(englishSentences[i]));
        adjustServices = [this, preferred](WorkspaceStoreServices &services) {
            m_recognizer.install(services);
            services.translationProvider = m_translator;
            // Captures the list by value, because the store calls this long after open() has
            // returned.
            services.preferredLanguages = [preferred] { return preferred; };
        };
        openOne();
        store().setLiveTextCanvas(&m_canvas);
        m_host = std::make_unique<ImageTranslationHost>(store());
    }
    // One English block to translate through `apertium` under a Spanish UI.
    void openWithApertium(std::shared_ptr<ApertiumTranslator> apertium)
    {
        m_translator.reset();
        adjustServices = [this, apertium](WorkspaceStoreServices &services) {
            m_recognizer.install(services);
            services.translationProvider = apertium;
            services.preferredLanguages = [] { return QStringList{QStringLiteral("es-ES")}; };
        };
        m_recognizer.blocks = {block(englishSentences[0])};
        openOne();
        m_host = std::make_unique<ImageTranslationHost>(store());
    }
    void TearDown() override
    {
        // The host refers to the store and goes first. The store must then drop its pointer to
        // m_canvas, which is destroyed before the store in the base class; after
        // openWithApertium(), which attaches no canvas, this changes nothing.
        m_host.reset();
        if (m_store)
            store().setLiveTextCanvas(nullptr);
    }
    // True once the request is gone, however the run ended. Result, toast and events tell a
    // success from a failure.
    bool finished()
    {
        return waitUntil([this] { return !store().imageTranslation().request; });
    }
    QString toastText() const { return m_store->toast() ? m_store->toast()->message : QString(); }
    // An entry is the event's name, a space and its error category. The space stays when there is
    // no category, hence "feature_started " in the expected lists, while a failure reads
    // "feature_failed translation".
    QStringList translateEvents() const
    {
        QStringList names;
        for (const auto &event : eventsOf(QStringLiteral("translate")))
            names.append(event.event + u' ' + event.properties.value(QStringLiteral("error_category")).toString());
        return names;
    }

    FakeRecognizer m_recognizer;
    FakeLiveTextCanvas m_canvas;
    std::shared_ptr<ScriptedTranslator> m_translator = std::make_shared<ScriptedTranslator>();
    std::unique_ptr<ImageTranslationHost> m_host;
};

TEST_F(TranslationHostTest, RecognisesTranslatesAndShowsEveryBlock)
{
    open();
    // Both stages are held so that each phase can be observed: recognizing before the first
    // release, translating between the first and the second.
    m_recognizer.latch();
    m_translator->held = true;
    store().text().toggleTranslation();
    EXPECT_EQ(store().imageTranslation().phase, ImageTranslationState::Phase::recognizing);
    m_recognizer.release();
    ASSERT_TRUE(waitUntil([this] { return m_translator->translations() == 1; }));
    EXPECT_EQ(store().imageTranslation().phase, ImageTranslationState::Phase::translating);
    m_translator->release();
    ASSERT_TRUE(finished());

    const auto blocks = store().text().translationBlocks(store().currentAsset()->id);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 2u);
    // The scripted translator answers in upper case unless told otherwise, which ties each
    // translation to its own source block.
    EXPECT_EQ((*blocks)[0].translation, englishSentences[0].toUpper());
    EXPECT_EQ((*blocks)[1].translation, englishSentences[1].toUpper());
    EXPECT_EQ(translateEvents(), (QStringList{QStringLiteral("feature_started "), QStringLiteral("feature_completed ")}));

    // The second toggle turns the translation off, and the host's configuration has to go with it.
    store().text().toggleTranslation();
    EXPECT_FALSE(store().imageTranslation().isActive());
    EXPECT_FALSE(m_host->configuration());
}

TEST_F(TranslationHostTest, TextAlreadyInTheTargetLanguageIsNotTranslated)
{
    // The text is English. en-GB, and the en-US that the C locale turns into, both ask for
    // English, so the region must not make a difference.
    for (const QStringList &preferred : {QStringList{QStringLiteral("en-GB")},
                                         ImageTextActions::preferredLanguages({QStringLiteral("C")})}) {
        SCOPED_TRACE(preferred.join(u',').toStdString());
        open(2, preferred);
        store().text().toggleTranslation();
        ASSERT_TRUE(finished());
        EXPECT_EQ(toastText(), QStringLiteral("The text is already in your language."));
        EXPECT_EQ(translateEvents().last(), QStringLiteral("feature_failed translation"));
        // The run ends before the provider is prepared, so no work is started for text that needs
        // none.
        EXPECT_EQ(m_translator->prepares(), 0);
        EXPECT_FALSE(store().imageTranslation().result);
        // Both steps are needed before the next round: TearDown() releases the host of this store,
        // and without clearing the list the next open() would bring it to four blocks.
        TearDown();
        m_recognizer.blocks.clear();
    }
}

TEST_F(TranslationHostTest, OnlyPlainBlockNumbersInRangeFillBlocks)
{
    open(5);
    m_translator->answer = [](const QList<TranslationProvider::Request> &) {
        QList<TranslationProvider::Response> responses;
        // Answers out of order, mixed with identifiers that name no block.
        for (const char *id : {"2", "0", "7", "+1", "-1", "01", "", "x"})
            responses.append({QStringLiteral("to ") + QLatin1String(id), QString::fromLatin1(id)});
        responses.append({QStringLiteral("none"), std::nullopt});
        return responses;
    };
    store().text().toggleTranslation();
    ASSERT_TRUE(finished());
    const auto blocks = store().text().translationBlocks(store().currentAsset()->id);
    ASSERT_TRUE(blocks);
    std::vector<std::optional<QString>> translations;
    for (const TextBlock &b : *blocks)
        translations.push_back(b.translation);
    // "2" and "0" fill those blocks. "01" consists of digits only and counts as 1. "7" lies beyond
    // the last index, 4; "+1" and "-1" carry a sign; "" and "x" are no numbers; and the answer
    // without an identifier belongs to no block. Blocks 3 and 4 get no usable answer and stay
    // untranslated.
    EXPECT_EQ(translations, (std::vector<std::optional<QString>>{QStringLiteral("to 0"), QStringLiteral("to 01"),
                                                                 QStringLiteral("to 2"), std::nullopt,
                                                                 std::nullopt}));
    QStringList identifiers;
    for (const auto &request : m_translator->lastRequests())
        identifiers.append(request.clientIdentifier);
    // The identifiers sent are the block indexes counted from 0, which is how the answers above
    // find their blocks.
    EXPECT_EQ(identifiers, (QStringList{"0", "1", "2", "3", "4"}));
}

TEST_F(TranslationHostTest, AReplacingRequestInvalidatesTheSamePairAndReplacesAnother)
{
    open();
    m_translator->held = true;
    store().text().toggleTranslation();
    ASSERT_TRUE(waitUntil([this] { return m_translator->translations() == 1; }));
    const auto first = m_host->configuration();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->target, QStringLiteral("es-ES"));

    // A new request replaces the running one without an empty request in
    // between.
    const auto replace = [this] {
        // The fresh id is what makes the copied state a new request, and the phase goes back
        // because the copied one may already be translating. The state must hold a request, so
        // this works only during a run.
        ImageTranslationState next = store().imageTranslation();
        next.request->id = QUuid::createUuid();
        next.phase = ImageTranslationState::Phase::recognizing;
        store().setImageTranslation(next);
    };
    replace();
    // The first translation is still held at this point, so the new request must not wait for the
    // old one to end.
    ASSERT_TRUE(waitUntil([this] { return m_translator->prepares() == 2; }));
    // Source and target are the same as before, so the configuration stays equal; the one
    // invalidation is what makes the host start over with it.
    EXPECT_EQ(m_host->invalidations(), 1);
    EXPECT_EQ(m_host->configuration(), first);

    // Another target gives a different configuration. That change starts the new run by itself, so
    // the count of invalidations stays at 1.
    store().preferredLanguages = [] { return QStringList{QStringLiteral("de-DE")}; };
    replace();
    ASSERT_TRUE(waitUntil([this] { return m_translator->prepares() == 3; }));
    EXPECT_EQ(m_host->invalidations(), 1);
    EXPECT_EQ(m_host->configuration()->target, QStringLiteral("de-DE"));
    m_translator->release();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(store().imageTranslation().result);
}

TEST_F(TranslationHostTest, ClearingDuringTranslationLeavesNoResultEvenWhenAnswersArriveLater)
{
    open();
    m_translator->held = true;
    // The translator answers even though it was cancelled, so the late answer does arrive and has
    // to be dropped on this side.
    m_translator->ignoresCancellation = true;
    store().text().toggleTranslation();
    ASSERT_TRUE(waitUntil([this] { return m_translator->translations() == 1; }));
    store().clearTranslation();
    m_translator->release();
    // Leaves time for the late answer to come in before the checks.
    settle();
    EXPECT_FALSE(store().imageTranslation().isActive());
    EXPECT_FALSE(m_host->configuration());
    EXPECT_EQ(translateEvents(), (QStringList{QStringLiteral("feature_started "), QStringLiteral("feature_cancelled ")}));
}

TEST_F(TranslationHostTest, NothingIsDrawnForAnotherImageOrUnderAnOpenTool)
{
    open();
    store().text().toggleTranslation();
    ASSERT_TRUE(finished());
    // Blocks are handed out only for the asset they were made from, and not even for that one
    // while a crop is open.
    const QString shown = store().currentAsset()->id;
    EXPECT_TRUE(store().text().translationBlocks(shown));
    EXPECT_FALSE(store().text().translationBlocks(QStringLiteral("another image")));
    store().toggleCrop();
    EXPECT_FALSE(store().text().translationBlocks(shown));
}

TEST_F(TranslationHostTest, AnEditDuringRecognitionDropsTheRun)
{
    open();
    m_recognizer.latch();
    store().text().toggleTranslation();
    // The recognition must have started before the rotation, so that its blocks belong to the old
    // geometry when they arrive.
    ASSERT_TRUE(waitUntil([this] { return m_recognizer.calls() == 1; }));
    edit().applyGeometry(GeometryCommand::rotateLeft);
    m_recognizer.release();
    settle();
    EXPECT_FALSE(store().imageTranslation().result);
    // The run stops with the outdated recognition, before any text reaches the translator.
    EXPECT_EQ(m_translator->translations(), 0);
}

// Apertium's list of installed pairs is read while the text is recognised,
// so the translation step starts only the translation.
TEST_F(TranslationHostTest, TheTranslatorReadsItsInstalledPairsDuringRecognition)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString script = folder.filePath(QStringLiteral("apertium"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A shell script in place of the program. Called with -l, it notes the call in a file beside
    // itself and lists the pair eng-spa; otherwise it turns its input into upper case, which the
    // check at the end relies on.
    file.write("#!/bin/sh\n"
               "dir=$(dirname \"$0\")\n"
               "if [ \"$1\" = -l ]; then echo listed >> \"$dir/listings\"; echo '  eng-spa'; exit 0; fi\n"
               "tr a-z A-Z\n");
    // Closing writes out the buffered text, and the system may refuse to run a file that is still
    // open for writing.
    file.close();
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Gives an empty array as long as the file does not exist, so it can be polled from the start.
    const auto listings = [&folder] {
        QFile list(folder.filePath(QStringLiteral("listings")));
        return list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
    };
    openWithApertium(std::make_shared<ApertiumTranslator>(ApertiumTranslator::Options{script}));
    m_recognizer.latch();
    store().text().toggleTranslation();

    // The recognizer is still latched when the listing appears, which shows that reading the pairs
    // does not wait for recognised text.
    ASSERT_TRUE(waitUntil([&] { return !listings().isEmpty(); }));
    EXPECT_EQ(store().imageTranslation().phase, ImageTranslationState::Phase::recognizing);
    m_recognizer.release();
    ASSERT_TRUE(finished());
    const auto blocks = store().text().translationBlocks(store().currentAsset()->id);
    ASSERT_TRUE(blocks);
    EXPECT_EQ((*blocks)[0].translation, englishSentences[0].toUpper());
    // A single line: the translation step did not ask for the list again.
    EXPECT_EQ(listings(), QByteArray("listed\n"));
}

// With the installed Apertium: English under a Spanish UI turns Spanish in
// place; Japanese under an English UI has no pair on this system.
TEST_F(TranslationHostTest, ApertiumTranslatesAnInstalledPairAndNamesAMissingOne)
{
    if (QStandardPaths::findExecutable(QStringLiteral("apertium")).isEmpty())
        GTEST_SKIP() << "apertium is not installed";
    openWithApertium(std::make_shared<ApertiumTranslator>());
    store().text().toggleTranslation();
    ASSERT_TRUE(finished());
    const auto blocks = store().text().translationBlocks(store().currentAsset()->id);
    ASSERT_TRUE(blocks);
    // The wording depends on the installed language data, so the expected text comes from running
    // the same program on the same sentence. -u leaves out the marks for unknown words.
    QProcess peer;
    peer.start(QStringLiteral("apertium"), {QStringLiteral("-u"), QStringLiteral("eng-spa")});
    peer.write(englishSentences[0].toUtf8() + '\n');
    // The program reads to the end of its input, so it would not finish while this channel is
    // open.
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ((*blocks)[0].translation, QString::fromUtf8(peer.readAllStandardOutput()).trimmed());

    // This toggle turns the shown translation off and the next one starts a new run. Language and
    // blocks are exchanged in between, so the new run sees both.
    store().text().toggleTranslation();
    store().preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
    m_recognizer.blocks = {block(QStringLiteral("非常口はこの廊下の突き当たりにあります。")),
                           block(QStringLiteral("このドアは常に閉めておいてください。"))};
    store().text().toggleTranslation();
    ASSERT_TRUE(finished());
    EXPECT_EQ(toastText(), QStringLiteral("Translation from Japanese to English isn't available on this computer."));
    EXPECT_FALSE(store().imageTranslation().result);
}

} // namespace
