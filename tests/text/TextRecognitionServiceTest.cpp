/*
 * Runs TextRecognitionService against two helper programs: the real one, which reads drawn
 * pictures, and a fake one that answers "fake", sends malformed replies or hangs, as
 * OSTRANI_FAKE_OCR_MODE tells it. A test starts a request as a future and turns the event loop,
 * through wait or a loop of its own, until the request has left or ended. Besides the text, the
 * service's request counters and the helper's process id show what went on. One test leaves the
 * service out and exchanges protocol frames with the real helper directly.
 */
#include "TextFixtures.h"

#include "text/OcrProtocol.h"
#include "text/RecognitionLanguages.h"
#include "text/TextRecognitionError.h"
#include "text/TextRecognitionService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <csignal>
#include <functional>

#include <sched.h>

using TextFixtures::drawLines;
using TextFixtures::wait;

namespace {

TextRecognitionService::Options helperOptions(QStringList languages = {QStringLiteral("en-US")})
{
    TextRecognitionService::Options options;
    // The path comes from the build as a macro and has to be a string literal, which
    // QStringLiteral needs.
    options.program = QStringLiteral(OSTRANI_OCR_HELPER);
    options.languages = std::move(languages);
    return options;
}

// What the program starts for a user of an English interface.
TextRecognitionService::Options englishUserOptions()
{
    TextRecognitionService::Options options = helperOptions();
    options.laterLanguages = {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("ja-JP"),
                              QStringLiteral("ko-KR")};
    return options;
}

// For tests about sending, cancelling and failing, where what the picture says does not matter.
TextRecognitionService::Options fakeOptions()
{
    TextRecognitionService::Options options;
    options.program = QStringLiteral(OSTRANI_FAKE_OCR_HELPER);
    options.languages = {QStringLiteral("en-US")};
    return options;
}

// One service for the whole file: the engine stays loaded between tests as
// it does in the program.
TextRecognitionService &englishService()
{
    // Made on first use and never deleted, so no destructor runs while the program is shutting
    // down. Its counters and helper are shared between tests, so a test that looks at them makes a
    // service of its own.
    static auto *service = new TextRecognitionService(helperOptions());
    return *service;
}

// Blocks until the answer is there; an error of the request is thrown from here and fails the
// calling test.
QString textOf(TextRecognitionService &service, const QImage &image)
{
    return wait(service.recognize(image)).plainText();
}

// Passes only if the future ends with an Error equal to expected. An exception of another type is
// not caught here and reaches GoogleTest, which fails the test.
template<typename Error>
void expectFailure(QFuture<RecognizedText> future, const Error &expected)
{
    try {
        wait(future);
        ADD_FAILURE() << "no error";
    } catch (const Error &error) {
        EXPECT_TRUE(error == expected);
    }
}

// Splits at line feeds too, which plainText puts between lines, so words from different lines come
// out alike.
QStringList words(const QString &text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Shared-memory files this process still holds.
int openSharedFiles()
{
    int count = 0;
    // The entries are links, and one to a memfd names no existing file, which is why QDir::System
    // is needed to list it. The kernel adds a suffix to the name, hence the comparison of the
    // start alone.
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        count += entry.symLinkTarget().startsWith(QStringLiteral("/memfd:ostrani-ocr"));
    return count;
}

} // namespace

struct ReadCase
{
    const char *name;
    QStringList lines;
    int pixelSize;
    QSize size;
    // Draws on a transparent ground instead of a white one.
    bool transparent;
    QString expected;
};

class TextRecognitionReads : public testing::TestWithParam<ReadCase>
{
};

TEST_P(TextRecognitionReads, GivesTheDrawnText)
{
    const ReadCase &c = GetParam();
    const auto drawing = drawLines(c.lines, c.pixelSize, c.size, QStringLiteral("DejaVu Sans"), 0, c.transparent);
    // The comparison is exact, line feeds included, so a line split in two or read out of order
    // fails as well.
    EXPECT_EQ(textOf(englishService(), drawing.image), c.expected) << c.name;
}

// Blank draws no line and expects an empty text, not an error. In BlackOnTransparent ink and
// ground are both black and differ in their alpha alone, so the words would vanish if the alpha
// were simply dropped.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, TextRecognitionReads,
    testing::Values(
        ReadCase{"HelloWorld", {QStringLiteral("Hello world")}, 48, {600, 160}, false, QStringLiteral("Hello world")},
        ReadCase{"ThreeLines", {QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, 48,
                 {400, 400}, false, QStringLiteral("Alpha\nBravo\nCharlie")},
        ReadCase{"Blank", {}, 48, {400, 300}, false, QString()},
        ReadCase{"BlackOnTransparent", {QStringLiteral("Emergency exit")}, 48, {700, 160}, true,
                 QStringLiteral("Emergency exit")}),
    [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

TEST(TextRecognitionService, PlainTextJoinsLinesWithLineFeeds)
{
    RecognizedText text;
    // No lines give an empty text, and below there is no line feed after the last line.
    EXPECT_EQ(text.plainText(), QString());
    for (const char *line : {"A", "B", "C"})
        text.lines.push_back({QString::fromLatin1(line), {}, 90, {}});
    EXPECT_EQ(text.plainText(), QStringLiteral("A\nB\nC"));
}

TEST(TextRecognitionService, ReadsAParagraphRotatedByEightDegreesWithItsLineBoxes)
{
    const QStringList paragraph{QStringLiteral("The quick brown fox jumps"), QStringLiteral("over the lazy dog while"),
                                QStringLiteral("five boxing wizards watch")};
    // The margin keeps the turned lines inside the picture. Turning by 8 degrees about (500, 350)
    // lifts the point (120, 120) to a y of about 69; from the default start of 40 the corner (40,
    // 40) would land at about -21, outside.
    const auto drawing = drawLines(paragraph, 40, {1000, 700}, QStringLiteral("DejaVu Sans"), 8, false, 120);
    const RecognizedText text = wait(englishService().recognize(drawing.image));
    EXPECT_EQ(text.plainText(), paragraph.join(QLatin1Char('\n')));
    // The loop indexes both lists with one counter, so the test must stop here if their sizes
    // differ.
    ASSERT_EQ(text.lines.size(), drawing.lines.size());
    // 3 percent of 1000 by 700 allows 30 pixels sideways and 21 up or down.
    const double toleranceX = 0.03 * drawing.image.width(), toleranceY = 0.03 * drawing.image.height();
    for (size_t i = 0; i < text.lines.size(); ++i) {
        // Both are upright boxes in image pixels, the drawn one enclosing the turned ink, so their
        // edges can be compared directly.
        const QRectF found = text.lines[i].rect, drawn = drawing.lines[i].rect;
        EXPECT_NEAR(found.left(), drawn.left(), toleranceX) << i;
        EXPECT_NEAR(found.right(), drawn.right(), toleranceX) << i;
        EXPECT_NEAR(found.top(), drawn.top(), toleranceY) << i;
        EXPECT_NEAR(found.bottom(), drawn.bottom(), toleranceY) << i;
    }
}

TEST(TextRecognitionService, KeepsMostWordsOfAScreenshot)
{
    // Small interface text in three columns, as on a screen.
    const QStringList vocabulary{QStringLiteral("File"),     QStringLiteral("Edit"),    QStringLiteral("View"),
                                 QStringLiteral("Window"),   QStringLiteral("Help"),    QStringLiteral("Settings"),
                                 QStringLiteral("Documents"), QStringLiteral("Pictures"), QStringLiteral("Music"),
                                 QStringLiteral("Downloads"), QStringLiteral("Recent"),  QStringLiteral("Shared")};
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xf4, 0xf4, 0xf4));
    QStringList drawnWords;
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(QColor(0x20, 0x20, 0x20));
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 30; ++row) {
                QStringList line;
                for (int k = 0; k < 4; ++k)
                    line.append(vocabulary[(row * 7 + column * 5 + k * 3) % vocabulary.size()]);
                painter.drawText(QPointF(40 + column * 620, 50 + row * 32), line.join(QLatin1Char(' ')));
                drawnWords.append(line);
            }
    }
    QStringList found = words(textOf(englishService(), image));
    int kept = 0;
    // Columns may be read in any order, so words are matched without regard to their place.
    // Removing each match keeps one read word from counting for several drawn ones.
    for (const QString &word : drawnWords)
        if (const qsizetype at = found.indexOf(word); at >= 0) {
            found.removeAt(at);
            ++kept;
        }
    // 3 columns of 30 rows with 4 words make 360 words, of which 324 must be found.
    EXPECT_GE(kept, 0.9 * drawnWords.size()) << kept << " of " << drawnWords.size();
}

// Text of a script the first languages do not cover is read with the later
// ones; lines the first ones read stay as they read them.
TEST(TextRecognitionService, ReadsOtherScriptsWithTheLaterLanguages)
{
    TextRecognitionService service(englishUserOptions());
    // The font is named because DejaVu Sans has no Chinese characters.
    const auto mixed = drawLines({QStringLiteral("Emergency exit"), QStringLiteral("紧急出口")}, 48, {700, 300},
                                 QStringLiteral("WenQuanYi Micro Hei"));
    EXPECT_EQ(textOf(service, mixed.image), QStringLiteral("Emergency exit\n紧急出口"));
    const auto chinese = drawLines({QStringLiteral("简体中文测试")}, 48, {500, 160}, QStringLiteral("WenQuanYi Micro Hei"));
    EXPECT_EQ(textOf(service, chinese.image), QStringLiteral("简体中文测试"));
}

TEST(TextRecognitionService, ReadsSimplifiedChineseWithAllLanguages)
{
    // Here all languages are first languages, so the Chinese line does not depend on a second
    // reading with later ones.
    TextRecognitionService service(helperOptions(RecognitionLanguages::identifiers()));
    const auto drawing = drawLines({QStringLiteral("简体中文测试")}, 48, {500, 160}, QStringLiteral("WenQuanYi Micro Hei"));
    EXPECT_EQ(textOf(service, drawing.image), QStringLiteral("简体中文测试"));
    // recognizeTextBlocks gives a coroutine task instead of a future; waitFor turns an event loop
    // until it is done.
    const std::vector<TextBlock> blocks = QCoro::waitFor(service.recognizeTextBlocks(drawing.image));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, QStringLiteral("简体中文测试"));
}

TEST(TextRecognitionService, FindsNothingInTextFreePhotos)
{
    // The photos come from outside the sources, so without the variable the test is skipped
    // instead of failing.
    const QString folder = qEnvironmentVariable("OSTRANI_TEXT_FREE_PHOTOS");
    if (folder.isEmpty())
        GTEST_SKIP() << "OSTRANI_TEXT_FREE_PHOTOS names no folder of photos";
    const QStringList photos = QDir(folder).entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files);
    // A folder without matching files would otherwise pass with nothing examined.
    ASSERT_FALSE(photos.isEmpty());
    TextRecognitionService service(englishUserOptions());
    for (const QString &photo : photos)
        EXPECT_EQ(textOf(service, QImage(QDir(folder).filePath(photo))), QString()) << photo.toStdString();
}

// Textured surfaces make the engine read marks in every script; none of
// them is offered as text.
TEST(TextRecognitionService, FindsNothingInGravel)
{
    TextRecognitionService service(englishUserOptions());
    // The fixed seed gives the same stones in each run, so a failure can be repeated.
    EXPECT_EQ(textOf(service, TextFixtures::gravel({1600, 1200}, 7)), QString());
}

TEST(TextRecognitionService, ThinOrEmptyImagesNeedNoHelper)
{
    TextRecognitionService service(fakeOptions());
    // 0 by 0 makes a null image, which has no pixels to fill; 1 by 32768 is a real image, one
    // pixel wide.
    for (const QSize size : {QSize(0, 0), QSize(1, 32768)}) {
        QImage image(size, QImage::Format_RGBA8888);
        if (!image.isNull())
            image.fill(Qt::white);
        EXPECT_EQ(textOf(service, image), QString());
    }
    EXPECT_EQ(service.requestsSent(), 0);
    // A process id of 0 means that no helper is running: the empty answers came from the service
    // itself.
    EXPECT_EQ(service.helperProcessId(), 0);
}

// A helper left without work ends after its rest time, so that its memory
// goes back to the system; the next request starts a new one.
TEST(TextRecognitionService, AnIdleHelperEndsAndTheNextRequestStartsAnother)
{
    TextRecognitionService::Options options = helperOptions();
    // A short rest time, so that the test sees the helper end without a long wait.
    options.endAfterIdle = std::chrono::milliseconds(100);
    TextRecognitionService service(options);
    const QImage image = drawLines({QStringLiteral("Rest")}, 48, {300, 120}).image;
    EXPECT_EQ(textOf(service, image), QStringLiteral("Rest"));
    const qint64 first = service.helperProcessId();
    ASSERT_GT(first, 0);
    // Turns the event loop until the condition holds, for ten seconds at most, and gives the
    // condition's final state, so running out of time shows as false.
    const auto waitFor = [](const std::function<bool()> &condition) {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
    };
    // The service forgetting its helper and the process leaving the system are separate events, so
    // they are awaited one after the other.
    EXPECT_TRUE(waitFor([&] { return service.helperProcessId() == 0; }));
    EXPECT_TRUE(waitFor([&] { return !QDir(QStringLiteral("/proc/%1").arg(first)).exists(); })) << "the helper exits";

    EXPECT_EQ(textOf(service, image), QStringLiteral("Rest"));
    EXPECT_GT(service.helperProcessId(), 0);
    EXPECT_NE(service.helperProcessId(), first);
}

TEST(TextRecognitionService, CancelledBeforeTheCallSendsNothing)
{
    TextRecognitionService service(fakeOptions());
    CancellationToken token;
    // Cancelled before recognize sees the token, so the call has to end with CancelledError and
    // the counter stays at 0.
    token.cancel();
    EXPECT_THROW(wait(service.recognize(drawLines({QStringLiteral("Hi")}, 40, {200, 100}).image, token)),
                 CancelledError);
    EXPECT_EQ(service.requestsSent(), 0);
}

TEST(TextRecognitionService, PreparesThePixelsOffTheMainThreadBeforeSending)
{
    TextRecognitionService service(fakeOptions());
    const QImage image = drawLines({QStringLiteral("Hi")}, 40, {200, 100}).image;
    // The first request brings the helper up, so that the second one measures the preparation and
    // not the start.
    EXPECT_EQ(textOf(service, image), QStringLiteral("fake"));
    ASSERT_EQ(service.requestsSent(), 1);
    // The helper is up and idle: the request still leaves only once its
    // pixels were prepared in the background and the event loop turned.
    QFuture<RecognizedText> future = service.recognize(image);
    EXPECT_EQ(service.requestsSent(), 1);
    EXPECT_EQ(wait(future).plainText(), QStringLiteral("fake"));
    EXPECT_EQ(service.requestsSent(), 2);
}

TEST(TextRecognitionService, LargeImagesTravelThroughSharedMemory)
{
    TextRecognitionService service(helperOptions());
    // Over a million pixels, in colour and in gray: both go as files.
    for (const QColor ink : {QColor(Qt::black), QColor(200, 0, 0)}) {
        // 1400 by 900 makes 1,260,000 pixels.
        QImage page(1400, 900, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        painter.setPen(ink);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 48));
        painter.drawText(QRect(100, 300, 1200, 200), Qt::AlignCenter, QStringLiteral("Hello world"));
        // The painter has to let go of the page before the page is handed to the service.
        painter.end();
        EXPECT_EQ(textOf(service, page), QStringLiteral("Hello world"));
    }
    EXPECT_EQ(service.requestsShared(), 2);
    EXPECT_EQ(service.requestsSent(), 2);
    // Their files are closed once sent, in the background.
    QElapsedTimer waited;
    waited.start();
    // A plain sleep is enough: the files are closed on another thread, which needs no events from
    // this one.
    while (openSharedFiles() > 0 && waited.elapsed() < 10'000)
        QThread::msleep(5);
    EXPECT_EQ(openSharedFiles(), 0);
}

// A large image read at a smaller size: the helper gets the smaller copy,
// and the boxes come back in the image's own pixels.
TEST(TextRecognitionService, ReadsAScaledDownCopyWhenAskedAndAnswersInTheImagesPixels)
{
    TextRecognitionService service(helperOptions());
    QImage page(3000, 2000, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(160);
    painter.setFont(font);
    const QRect drawn(500, 800, 2000, 400);
    painter.drawText(drawn, Qt::AlignCenter, QStringLiteral("Hello world"));
    painter.end();
    // The last argument limits the longer side: 3000 by 2000 becomes 1200 by 800, a scale of 2.5
    // that the boxes must be multiplied by again.
    const RecognizedText text = wait(service.recognize(page, {}, 1200));
    EXPECT_EQ(text.plainText(), QStringLiteral("Hello world"));
    EXPECT_EQ(service.requestsShared(), 0) << "1200 x 800 pixels travel in the request itself";
    ASSERT_EQ(text.lines.size(), 1u);
    // In the copy's pixels the drawn area ends at y = 1200 / 2.5 = 480, above its top of 800 in
    // the page, so a box that was not scaled back would lie outside it.
    EXPECT_TRUE(QRectF(drawn).contains(text.lines.front().rect)) << text.lines.front().rect.x();
    EXPECT_GT(text.lines.front().rect.width(), 600) << "not in the copy's pixels";
}

TEST(TextRecognitionService, EveryRequestLeavesHoweverSoonItsPixelsAreReady)
{
    // Tiny images are often ready before the call returns, the more so on
    // one processor, where the preparing thread runs as soon as it is woken;
    // each must still be sent once the helper is free.
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    // 0 means the calling thread. Threads and processes started from it later inherit the mask, so
    // the service is made after this call.
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    // Runs when a failed ASSERT leaves the test early too, so the later tests get all processors
    // back.
    const auto restore = qScopeGuard([&all] { ::sched_setaffinity(0, sizeof(all), &all); });
    TextRecognitionService service(fakeOptions());
    const QImage image = drawLines({QStringLiteral("Hi")}, 20, {60, 30}).image;
    // Whether the pixels are ready before the call returns varies from run to run, so one request
    // proves little. The first lost one ends the test, which saves ten seconds of waiting for each
    // of the others.
    for (int request = 1; request <= 300; ++request) {
        QFuture<RecognizedText> future = service.recognize(image);
        QElapsedTimer waiting;
        waiting.start();
        while (!future.isFinished() && waiting.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(future.isFinished()) << "request " << request << " never left";
        ASSERT_EQ(service.requestsSent(), request);
    }
}

TEST(TextRecognitionService, CancelledDuringRecognitionEndsAtOnceAndTheNextRequestRuns)
{
    TextRecognitionService service(helperOptions());
    // Warm the engine, so that the next request is the long recognition.
    EXPECT_EQ(textOf(service, drawLines({QStringLiteral("Warm")}, 48, {300, 120}).image), QStringLiteral("Warm"));
    QStringList many;
    for (int i = 0; i < 80; ++i)
        many.append(QStringLiteral("Line %1 of a long page of words to read").arg(i));
    const QImage page = drawLines(many, 30, {1800, 6000}).image;
    CancellationToken token;
    QFuture<RecognizedText> future = service.recognize(page, token);
    // The warm-up was request 1, so a count of 2 means that the page has reached the helper and
    // the cancel will meet a reading under way.
    while (service.requestsSent() < 2 && !future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Had the page been finished already, the cancel would have nothing to stop and the rest would
    // prove nothing.
    ASSERT_FALSE(future.isFinished());
    token.cancel();
    EXPECT_THROW(wait(future), CancelledError);
    // The next request waits for the helper's answer to the cancelled one,
    // which says that it gave up on the page instead of reading it through.
    EXPECT_EQ(textOf(service, drawLines({QStringLiteral("Next")}, 48, {300, 120}).image), QStringLiteral("Next"));
    // Counts the page alone: the warm-up and the last request were read to their end.
    EXPECT_EQ(service.requestsStoppedEarly(), 1);
}

TEST(TextRecognitionService, AKilledHelperFailsTheRequestAndANewOneServesTheNext)
{
    TextRecognitionService service(helperOptions());
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many.append(QStringLiteral("Line %1 of a long page of words to read").arg(i));
    QFuture<RecognizedText> future = service.recognize(drawLines(many, 30, {1800, 3000}).image);
    // Once the request has been sent there is a helper to kill, and it has work in hand.
    while (service.requestsSent() == 0 && !future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 first = service.helperProcessId();
    ASSERT_GT(first, 0);
    ::kill(static_cast<pid_t>(first), SIGKILL);
    // SIGKILL cannot be caught, so the helper gives no last reply and the service has to notice
    // the loss by itself.
    expectFailure(future, TextRecognitionError::stopped());
    EXPECT_EQ(textOf(service, drawLines({QStringLiteral("Again")}, 48, {300, 120}).image), QStringLiteral("Again"));
    EXPECT_NE(service.helperProcessId(), first);
}

TEST(TextRecognitionService, RepliesOutOfFormatFailTheRequest)
{
    for (const char *mode : {"oversize", "short"}) {
        // The helper gets its environment when it starts, so the mode is set before the service
        // can start one.
        qputenv("OSTRANI_FAKE_OCR_MODE", mode);
        TextRecognitionService service(fakeOptions());
        expectFailure(service.recognize(drawLines({QStringLiteral("Hi")}, 40, {200, 100}).image),
                      TextRecognitionError::stopped());
        // A running process keeps the environment it was started with, so the good answer has to
        // come from a helper started after the failure. The same service must therefore recover by
        // itself.
        qputenv("OSTRANI_FAKE_OCR_MODE", "good");
        EXPECT_EQ(textOf(service, drawLines({QStringLiteral("Hi")}, 40, {200, 100}).image), QStringLiteral("fake"))
            << mode;
    }
    qunsetenv("OSTRANI_FAKE_OCR_MODE");
}

TEST(TextRecognitionService, AHungHelperFailsTheRequest)
{
    qputenv("OSTRANI_FAKE_OCR_MODE", "hang");
    TextRecognitionService::Options options = fakeOptions();
    // A short limit, so that the silent helper is given up soon.
    options.timeout = std::chrono::milliseconds(200);
    TextRecognitionService service(options);
    expectFailure(service.recognize(drawLines({QStringLiteral("Hi")}, 40, {200, 100}).image),
                  TextRecognitionError::stopped());
    qunsetenv("OSTRANI_FAKE_OCR_MODE");
}

// The helper's next frame, read within a generous bound (a reply that never
// comes ends the wait).
std::optional<OcrProtocol::Frame> nextFrame(QProcess &helper, QByteArray &buffer)
{
    for (;;) {
        OcrProtocol::Frame frame;
        // takeFrame takes a frame from the front of the buffer once all of it has arrived. A read
        // may bring more than one frame, so the caller must pass the same buffer for every frame
        // of a helper, or the bytes after the first are lost.
        if (OcrProtocol::takeFrame(buffer, OcrProtocol::replyCap, frame) == OcrProtocol::ReadStatus::complete)
            return frame;
        // False also when the helper has ended, so a crash does not use up the two minutes.
        if (!helper.waitForReadyRead(120000))
            return std::nullopt;
        buffer.append(helper.readAllStandardOutput());
    }
}

TEST(TextRecognitionService, TheHelperAnswersARequestCancelledBeforeItsTurn)
{
    // The cancel arrives in the same read as its request, before the engine
    // takes it: the program still waits for an answer to go on.
    QProcess helper;
    helper.start(QStringLiteral(OSTRANI_OCR_HELPER), {QStringLiteral("en-US")});
    ASSERT_TRUE(helper.waitForStarted());
    QByteArray buffer;
    const std::optional<OcrProtocol::Frame> ready = nextFrame(helper, buffer);
    // The helper announces itself first; the requests are written after its ready frame.
    ASSERT_TRUE(ready && ready->kind == OcrProtocol::Kind::ready);
    const QImage hello = drawLines({QStringLiteral("Hello")}, 48, {300, 120}).image;
    // One write holds all three frames, so that the cancel for 7 is there as soon as its request.
    // Request 8 shows that the helper goes on afterwards.
    helper.write(OcrProtocol::requestFrame(7, hello)
                 + OcrProtocol::frame(OcrProtocol::Kind::cancel, OcrProtocol::encodeId(7))
                 + OcrProtocol::requestFrame(8, hello));
    // The answers are expected in the order of the requests.
    for (const quint64 id : {quint64(7), quint64(8)}) {
        const std::optional<OcrProtocol::Frame> reply = nextFrame(helper, buffer);
        ASSERT_TRUE(reply) << "no answer for request " << id;
        // Request 7 may end either way, since the helper might take it before it sees the cancel.
        // What counts is that one answer comes and carries its id.
        if (reply->kind == OcrProtocol::Kind::failed) {
            EXPECT_EQ(OcrProtocol::decodeId(reply->payload), id);
            EXPECT_EQ(id, 7u) << "only the cancelled request may end without text";
        } else {
            ASSERT_EQ(reply->kind, OcrProtocol::Kind::result);
            const auto result = OcrProtocol::decodeResult(reply->payload);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->first, id);
            // 8 was never cancelled, so its text must be complete.
            if (id == 8) {
                EXPECT_EQ(result->second.plainText(), QStringLiteral("Hello"));
            }
        }
    }
    // Closing its input tells the helper that no more requests follow, and it is expected to exit
    // by itself.
    helper.closeWriteChannel();
    EXPECT_TRUE(helper.waitForFinished());
}

TEST(TextRecognitionService, ACancelledCallerHearsWithoutWaitingForTheHelper)
{
    // This helper never answers, so only the service itself can end the call.
    qputenv("OSTRANI_FAKE_OCR_MODE", "hang");
    TextRecognitionService service(fakeOptions());
    CancellationToken token;
    QFuture<RecognizedText> future = service.recognize(drawLines({QStringLiteral("Hi")}, 40, {200, 100}).image, token);
    // The request must be with the helper before the cancel, or this would repeat the case of a
    // call cancelled before it is sent.
    while (service.requestsSent() == 0 && !future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(future.isFinished());
    token.cancel();
    EXPECT_THROW(wait(future), CancelledError);
    qunsetenv("OSTRANI_FAKE_OCR_MODE");
}

TEST(TextRecognitionService, WithoutLanguageDataItIsUnavailable)
{
    QTemporaryDir empty;
    const QByteArray saved = qgetenv("TESSDATA_PREFIX");
    // Tesseract looks for its language data in this folder, which is empty. It is set before the
    // service is made, so that no earlier look can find the real data.
    qputenv("TESSDATA_PREFIX", empty.path().toLocal8Bit());
    TextRecognitionService service(helperOptions());
    EXPECT_FALSE(service.isAvailable());
    // The error has to say unavailable, not stopped: the data is missing, no helper broke down.
    expectFailure(service.recognize(drawLines({QStringLiteral("Hi")}, 40, {200, 100}).image),
                  TextRecognitionError::unavailable());
    // qgetenv gives an empty array for an unset variable, so empty means unset here. The old value
    // is put back because later tests in this process need the real language data.
    if (saved.isEmpty())
        qunsetenv("TESSDATA_PREFIX");
    else
        qputenv("TESSDATA_PREFIX", saved);
}
