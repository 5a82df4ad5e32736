/*
 * Runs ApertiumTranslator against a shell script placed first on PATH and, in the last test,
 * against a real apertium when one is found. await() turns its coroutines into plain calls, so a
 * test can assert on values and thrown errors. The script leaves what it was given in files of a
 * temporary folder and takes its way of answering from a behaviour file there. A test therefore
 * calls behave() before it translates and recorded() after. PATH belongs to the whole process, so
 * the fixture changes it before each of its tests and puts it back afterwards.
 */
#include "text/ApertiumTranslator.h"
#include "text/TranslationError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

namespace {

// Ends normally even when the task throws: the result goes to *value or the exception to *error,
// and the other stays as it was. Both pointers must stay valid until the returned task has ended.
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// A task without a result has only its exception to hand over, so an error that is still null
// afterwards means success.
QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// await() of this QCoro release never returns for a task that
// throws: the task's outcome is caught inside a task of its own.
template<typename T>
T await(QCoro::Task<T> task)
{
    // Stays empty when the task throws; being an optional, it also asks no default constructor of
    // T.
    std::optional<T> value;
    std::exception_ptr error;
    // waitFor returns only after capture() has ended, so the locals it writes through the pointers
    // are still alive.
    QCoro::waitFor(capture(std::move(task), &value, &error));
    // Comes before the value is read, because an error leaves the optional empty. Rethrowing keeps
    // the exception's own type for EXPECT_THROW and catch.
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// Overload resolution prefers this plain function for tasks without a result, for which the
// template's std::optional<void> would not compile.
void await(QCoro::Task<> task)
{
    std::exception_ptr error;
    QCoro::waitFor(capture(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}

struct ModeCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    QString source;
    QString target;
    QStringList installed;
    // Empty when no installed mode may be chosen.
    std::optional<QString> mode;
};

// The variant spa-eng_US stands before the plain spa-eng, so a search that took the first entry
// beginning with the pair would be caught.
const QStringList debianModes{QStringLiteral("eng-spa"), QStringLiteral("spa-eng_US"), QStringLiteral("spa-eng")};

class ModeChoice : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(ModeChoice, ComesOnlyFromTheInstalledList)
{
    const ModeCase &c = GetParam();
    // An expected nullopt matches only an empty result, not an empty string.
    EXPECT_EQ(ApertiumTranslator::modeFor(c.source, c.target, c.installed), c.mode);
}

// "en-US" to "es-ES" becomes eng and spa, and eng-spa is in the list. In the last row the list
// even holds the name that joining the raw source code to spa would give, yet no mode may come
// back, because the code itself is unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeChoice,
    ::testing::Values(
        ModeCase{"regional_identifiers_map_to_three_letters", "en-US", "es-ES", debianModes, "eng-spa"},
        ModeCase{"plain_pair_before_its_variant", "es", "en-GB", debianModes, "spa-eng"},
        ModeCase{"variant_when_alone", "es", "en", {QStringLiteral("spa-eng_US")}, "spa-eng_US"},
        ModeCase{"pair_not_installed", "ja", "en", debianModes, std::nullopt},
        ModeCase{"same_language", "en", "en-GB", debianModes, std::nullopt},
        ModeCase{"code_outside_the_table", "; rm -rf ~", "es", {QStringLiteral("; rm -rf ~-spa")}, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// A stand-in `apertium` first on PATH: it lists the Debian modes, records its
// arguments and standard input, and answers as its script file says.
class FakeApertium : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_savedPath = qgetenv("PATH");
        // The folder goes in front of the old PATH instead of replacing it, since the script
        // itself needs dirname, cat, awk and tr from there.
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_savedPath);
        const QString script = m_folder.filePath(QStringLiteral("apertium"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A run with -l appends one line to listings, so its line count is the number of times the
        // list was read. The other records are overwritten by each translating run. Without a
        // behaviour file the case falls through to the last branch, which answers in capitals.
        file.write("#!/bin/sh\n"
                   "dir=$(dirname \"$0\")\n"
                   "if [ \"$1\" = -l ]; then echo listed >> \"$dir/listings\";\n"
                   "  printf '  eng-spa\\n  spa-eng\\n  spa-eng_US\\n'; exit 0; fi\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/arguments\"\n"
                   "printf '%s' \"$LC_ALL\" > \"$dir/locale\"\n"
                   "cat > \"$dir/input\"\n"
                   "case $(cat \"$dir/behaviour\" 2>/dev/null) in\n"
                   "  short) head -n 1 \"$dir/input\" ;;\n"
                   "  hang) sleep 30 | cat ;;\n"
                   // As Apertium does within a sentence, words move across
                   // single line breaks (here: a paragraph's words reversed,
                   // each line keeping its count), never across a blank line.
                   "  paragraphs) awk 'function flush(  i, j, k, n, c, t, w) {\n"
                   "      n = 0; for (i = 1; i <= lines; i++) { c[i] = split(text[i], t, \" \");\n"
                   "        for (j = 1; j <= c[i]; j++) w[++n] = toupper(t[j]) }\n"
                   "      k = n; for (i = 1; i <= lines; i++) { out = \"\";\n"
                   "        for (j = 1; j <= c[i]; j++) out = out (j > 1 ? \" \" : \"\") w[k--]; print out }\n"
                   "      lines = 0 }\n"
                   "    /^$/ { flush(); print \"\"; next } { text[++lines] = $0 } END { flush() }' \"$dir/input\" ;;\n"
                   "  *) tr a-z A-Z < \"$dir/input\" ;;\n"
                   "esac\n");
        // Closing writes out the buffered script, and Linux refuses to execute a file that is
        // still open for writing.
        file.close();
        // Without the execute bit a lookup on PATH would pass the script over.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override { qputenv("PATH", m_savedPath); }

    // Takes effect from the next translating run, because the script reads the file anew each
    // time. A second call replaces the first.
    void behave(const QByteArray &behaviour)
    {
        QFile file(m_folder.filePath(QStringLiteral("behaviour")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(behaviour);
    }
    // A file not written yet gives an empty result, which lets a test poll for the script's first
    // trace.
    QByteArray recorded(const QString &name) const
    {
        QFile file(m_folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Removed with its contents along with the fixture, which gtest creates anew for each test, so
    // no record or behaviour carries over.
    QTemporaryDir m_folder;
    QByteArray m_savedPath;
};

// Each identifier is the text's index as a string, "0" for the first, so a response can be matched
// to its request.
QList<TranslationProvider::Request> requests(const QStringList &texts)
{
    QList<TranslationProvider::Request> list;
    for (qsizetype i = 0; i < texts.size(); ++i)
        list.append({texts[i], QString::number(i)});
    return list;
}

TEST_F(FakeApertium, SendsAnInstalledModeAndTheTextsVerbatimOnePerLine)
{
    ApertiumTranslator translator;
    await(translator.prepare(QStringLiteral("en"), QStringLiteral("es-ES"), {}));
    // An option, a command separator and a command substitution: they would show up as extra
    // arguments or changed input if a text reached a command line or a shell.
    const QStringList texts{QStringLiteral("-x"), QStringLiteral("; rm -rf ~"), QStringLiteral("$(id)"),
                            QStringLiteral("two\nlines")};
    const QList<TranslationProvider::Response> responses =
        await(translator.translate(QStringLiteral("en"), QStringLiteral("es-ES"), requests(texts), {}));

    // The script writes one argument per line, so these two are all there were and no text was
    // among them.
    EXPECT_EQ(recorded(QStringLiteral("arguments")), QByteArray("-u\neng-spa\n"));
    // Apertium aborts under a locale that is not installed.
    EXPECT_EQ(recorded(QStringLiteral("locale")), QByteArray("C.UTF-8"));
    // A blank line parts neighbouring texts, and the line break inside the last one has become a
    // space, so that each text fills exactly one line.
    EXPECT_EQ(recorded(QStringLiteral("input")), QByteArray("-x\n\n; rm -rf ~\n\n$(id)\n\ntwo lines\n"));
    ASSERT_EQ(responses.size(), 4);
    EXPECT_EQ(responses[1].targetText, QStringLiteral("; RM -RF ~"));
    EXPECT_EQ(responses[3].targetText, QStringLiteral("TWO LINES"));
    EXPECT_EQ(responses[3].clientIdentifier, QStringLiteral("3"));
}

// Each text comes back translated from its own words, whatever the
// translator does with words across line breaks within a sentence.
TEST_F(FakeApertium, EachTextKeepsItsOwnWords)
{
    behave("paragraphs");
    ApertiumTranslator translator;
    const QList<TranslationProvider::Response> responses = await(translator.translate(
        QStringLiteral("en"), QStringLiteral("es"),
        requests({QStringLiteral("the red"), QStringLiteral("car is big"), QStringLiteral("inter-"),
                  QStringLiteral("hello")}),
        {}));
    QStringList texts;
    for (const TranslationProvider::Response &response : responses)
        texts.append(response.targetText);
    // If the first two texts shared a paragraph, their five words would be reversed together and
    // come back as "BIG IS" and "CAR RED THE". The blank line between them keeps the reversal
    // within each text.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("RED THE"), QStringLiteral("BIG IS CAR"), QStringLiteral("INTER-"),
                                  QStringLiteral("HELLO")}));
}

TEST_F(FakeApertium, AnAnswerMissingALineFailsTheRun)
{
    // The script answers two texts with one line and still exits with status 0, so only the
    // missing line can give the failure away.
    behave("short");
    ApertiumTranslator translator;
    EXPECT_THROW(await(translator.translate(QStringLiteral("en"), QStringLiteral("es"),
                                                     requests({QStringLiteral("a"), QStringLiteral("b")}), {})),
                 TranslationError);
}

TEST_F(FakeApertium, APairNotInstalledFailsPreparationWithItsLanguages)
{
    ApertiumTranslator translator;
    try {
        // No listed mode starts from Japanese. The region in en-US does not show in the message,
        // which says just English.
        await(translator.prepare(QStringLiteral("ja"), QStringLiteral("en-US"), {}));
        FAIL() << "prepared a pair that is not installed";
    } catch (const TranslationError &error) {
        EXPECT_EQ(error.localizedDescription(),
                  QStringLiteral("Translation from Japanese to English isn't available on this computer."));
    }
    // The installed list is read once and serves every later call.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(await(translator.targets(QStringLiteral("en"))), QStringList{QStringLiteral("es")});
    // The earlier failure does not stick to the translator: a pair that is installed can still be
    // prepared.
    await(translator.prepare(QStringLiteral("en"), QStringLiteral("es"), {}));
}

// Callers that come while the list is being read wait for that one run.
TEST_F(FakeApertium, OneRunReadsTheInstalledListForEveryCaller)
{
    ApertiumTranslator translator;
    std::exception_ptr first;
    std::exception_ptr second;
    std::optional<QStringList> targets;
    std::exception_ptr targetsError;
    // QCoro tasks start running when they are called, so all three calls are under way before the
    // first waitFor turns the event loop.
    QCoro::Task<> preparing = capture(translator.prepare(QStringLiteral("en"), QStringLiteral("es"), {}), &first);
    QCoro::Task<> alsoPreparing =
        capture(translator.prepare(QStringLiteral("ja"), QStringLiteral("en"), {}), &second);
    QCoro::Task<> listing = capture(translator.targets(QStringLiteral("es")), &targets, &targetsError);
    QCoro::waitFor(std::move(preparing));
    QCoro::waitFor(std::move(alsoPreparing));
    QCoro::waitFor(std::move(listing));

    EXPECT_FALSE(first);
    // The list was read without trouble; this caller fails on its own pair, which is not in it,
    // while the others succeed.
    ASSERT_TRUE(second);
    EXPECT_THROW(std::rethrow_exception(second), TranslationError);
    // Both spa-eng and spa-eng_US lead to English, yet the target is named once.
    EXPECT_EQ(targets, QStringList{QStringLiteral("en")});
    EXPECT_EQ(recorded(QStringLiteral("listings")), QByteArray("listed\n"));
}

// preload() reads the list at once; a run after it starts only the
// translation.
TEST_F(FakeApertium, APreloadedListServesTheNextRun)
{
    ApertiumTranslator translator;
    translator.preload();
    QElapsedTimer waited;
    waited.start();
    // The list is read in the background, so events must be processed while waiting. The script
    // writes its record before it prints the modes, so prepare() below may still find the run
    // unfinished. The limit of 20 seconds keeps a failure from hanging the test.
    while (recorded(QStringLiteral("listings")).isEmpty() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(recorded(QStringLiteral("listings")), QByteArray("listed\n"));
    await(translator.prepare(QStringLiteral("en"), QStringLiteral("es"), {}));
    const QList<TranslationProvider::Response> responses = await(
        translator.translate(QStringLiteral("en"), QStringLiteral("es"), requests({QStringLiteral("exit")}), {}));
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].targetText, QStringLiteral("EXIT"));
    // Still a single line: neither prepare() nor translate() read the list again.
    EXPECT_EQ(recorded(QStringLiteral("listings")), QByteArray("listed\n"));
}

TEST_F(FakeApertium, ACancelledRunLeavesNoProcessOfItsGroup)
{
    // The script then waits on a pipeline, so the shell has children that would outlive it if the
    // shell alone were killed.
    behave("hang");
    ApertiumTranslator translator;
    const CancellationToken token;
    // Fires from the event loop that waitFor runs, long before the 30 second sleep could end by
    // itself.
    QTimer::singleShot(300, [&] { token.cancel(); });
    EXPECT_THROW(await(translator.translate(QStringLiteral("en"), QStringLiteral("es"),
                                                     requests({QStringLiteral("a")}), token)),
                 CancelledError);
    const qint64 group = translator.lastProcessGroup();
    // A group of 0 would make the kill calls below ask about the test's own process group.
    ASSERT_GT(group, 0);
    // The killed processes are reaped by their parents (the shell's by us,
    // the pipeline's by init); wait for that, not for a time.
    QElapsedTimer waited;
    waited.start();
    // Signal 0 delivers nothing and only asks whether the group has members; a negative id names a
    // group. Zombies still count, and processing events lets QProcess reap the shell.
    while (::kill(pid_t(-group), 0) == 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(::kill(pid_t(-group), 0), -1);
    // ESRCH says that the group has no process left, where EPERM would mean that some remain.
    EXPECT_EQ(errno, ESRCH);
}

// The command line's translations of each text on its own, run side by side.
QStringList commandLineTranslations(const QStringList &texts)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> peers;
    for (const QString &text : texts) {
        auto peer = std::make_unique<QProcess>();
        peer->setProcessEnvironment(environment);
        peer->start(QStringLiteral("apertium"), {QStringLiteral("-u"), QStringLiteral("eng-spa")});
        peer->write(text.toUtf8() + '\n');
        // Apertium reads its input to the end, so it needs the channel closed to finish; Qt closes
        // it once the pending text is written.
        peer->closeWriteChannel();
        peers.push_back(std::move(peer));
    }
    // Collected only after all have started, and in the order of the texts. One that times out
    // adds an empty string, which keeps the indexes in step.
    QStringList translations;
    for (const auto &peer : peers)
        translations.append(peer->waitForFinished(60000) ? QString::fromUtf8(peer->readAllStandardOutput()).trimmed()
                                                         : QString());
    return translations;
}

// The installed English–Spanish pair translates every text of a batch as the
// command line translates that text alone: a phrase that runs on in the next
// text, a text ending in a hyphen and a single word among them.
TEST(Apertium, TranslatesEachTextLikeTheCommandLineDoesAlone)
{
    // This test does not use the fixture, so the search sees the PATH the program was started
    // with.
    if (QStandardPaths::findExecutable(QStringLiteral("apertium")).isEmpty())
        GTEST_SKIP() << "apertium is not installed";
    const QStringList texts{QStringLiteral("the red"), QStringLiteral("car is big"), QStringLiteral("inter-"),
                            QStringLiteral("dog")};
    const QStringList expected = commandLineTranslations(texts);
    ApertiumTranslator translator;
    await(translator.prepare(QStringLiteral("en"), QStringLiteral("es"), {}));
    const QList<TranslationProvider::Response> responses =
        await(translator.translate(QStringLiteral("en"), QStringLiteral("es"), requests(texts), {}));
    ASSERT_EQ(responses.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_EQ(responses[i].targetText, expected[i]);
        EXPECT_EQ(responses[i].clientIdentifier, QString::number(i));
    }
    // Guards against an engine that merely echoes its input, which would pass the comparison above
    // on both sides.
    EXPECT_NE(responses[3].targetText, texts[3]);
}

} // namespace
