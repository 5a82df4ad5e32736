// ostrani-bench copytext and translate: the window's text commands on an
// offscreen store, recognising through the recognition helper.
//
// copytext FILE...: Copy All Text twice on each unchanged file; prints
// file, first_ms, second_ms. The second run takes its picture from the
// pipeline's cache at 4096 pixels; stderr gives the first run's decode time
// and the decodes each run made.
//
// translate --target LANG [--provider apertium|fake] FILE...: in-image
// translation of each file; prints file, blocks, recognize_ms (toggle to the
// translating phase), translate_ms (from there to the shown result) and
// paint_ms (the translation overlay's first paint of every block at 1920 ×
// 1080; stderr gives a repaint). With Apertium, stderr gives the peer:
// `apertium -u MODE` over the same block texts, one per line, in the same
// run.

#include "BenchCommand.h"
#include "EventLoopWait.h"
#include "ImageBench.h"

#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "text/ApertiumTranslator.h"
#include "text/ScriptedTranslator.h"
#include "text/TextBlockLayout.h"
#include "text/TextRecognitionService.h"
#include "viewer/views/TranslationOverlayView.h"
#include "workspace/ImageTextActions.h"
#include "workspace/ImageTextPresentation.h"
#include "workspace/ImageTranslationHost.h"
#include "workspace/RecentDocuments.h"
#include "workspace/WorkspaceStore.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Times copying all text and translating the text in a picture, on a workspace store without a
// window. Each file gets its own store with private preferences, while one recognition service is
// shared by the whole process. A command opens the file, starts the action on the store, waits
// until the store's request is gone and prints a row; a file that fails is counted and skipped,
// and makes the exit code 1. Translation results are also painted into an image of the size below,
// and the apertium program can be timed on the same texts.
constexpr QSize paintSize{1920, 1080};

TextRecognitionService &recognizer()
{
    // Made on the first call and kept until the process ends. It is held by a plain pointer that
    // is not deleted, so no destructor runs for it during static teardown.
    static TextRecognitionService *service = [] {
        // The program's languages for the user's preferred languages (LANG).
        TextRecognitionService::Options options = TextRecognitionService::programOptions(false);
        options.program = QStringLiteral(OSTRANI_OCR_HELPER);
        return new TextRecognitionService(options);
    }();
    return *service;
}

// A store over private preferences that recognises through the helper and
// counts and times its decodes.
class TextBenchStore
{
public:
    explicit TextBenchStore(std::function<void(WorkspaceStoreServices &)> adjust = {})
        : m_defaults(UserDefaults::atPath(m_scratch.filePath(QStringLiteral("preferences.json")))),
          m_preferences(std::make_unique<AppPreferences>(*m_defaults))
    {
        WorkspaceStoreServices services;
        // The counters are captured as shared pointers, not through `this`, so a copy of this
        // function that outlives the bench store still writes to live memory. They are atomic, so
        // decodes may run on any thread.
        services.decode = [decodes = m_decodes, nanoseconds = m_decodeNanoseconds](
                              const QUrl &url, std::optional<int> pixelSize, const CancellationToken &cancel) {
            QElapsedTimer timer;
            timer.start();
            OpenedImage image = ImagePipeline::defaultDecode(url, pixelSize, cancel);
            // Only decodes asked for at exactly 4096 pixels are counted and timed. A request for
            // another size, or one without a size, passes through unrecorded, so opening the file
            // at a smaller size does not blur the figures.
            if (pixelSize == 4096) {
                ++*decodes;
                *nanoseconds += timer.nsecsElapsed();
            }
            return image;
        };
        services.recognizeText = [](QImage image, CancellationToken token) {
            return recognizer().recognizeText(image, token);
        };
        services.recognizeTextBlocks = [](QImage image, CancellationToken token) {
            return recognizer().recognizeTextBlocks(image, token);
        };
        services.isTextRecognitionAvailable = [] { return recognizer().isAvailable(); };
        // Runs after the defaults are set and before the store is built, so a caller can replace
        // any service or add one, as the translate command does with its provider.
        if (adjust)
            adjust(services);
        m_store = std::make_unique<WorkspaceStore>(m_preferences.get(), m_analytics, &m_recent, services);
    }

    bool open(const QString &file)
    {
        m_store->open({QUrl::fromLocalFile(file)}, false, OpenSource::filePanel);
        // Both commands rely on this check: the open task must be over, the image loaded and its
        // text ready to be translated. An image that loads but cannot be translated also counts as
        // not opened.
        return runUntil([&] { return !m_store->hasOpenTask() && m_store->isCurrentImageLoaded(); })
            && m_store->text().canTranslate();
    }

    WorkspaceStore &store() { return *m_store; }
    int decodes() const { return m_decodes->load(); }
    // The sum over all counted decodes of this store so far.
    double decodeMilliseconds() const { return milliseconds(m_decodeNanoseconds->load()); }

private:
    // The order of these members matters. The preferences file lies in the scratch folder and the
    // preferences object reads from the defaults, so each is built after what it needs. The store
    // is given pointers to several of them and comes last, so it is destroyed first.
    QTemporaryDir m_scratch;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<AppPreferences> m_preferences;
    ProductAnalytics m_analytics;
    RecentDocuments m_recent{RecentDocuments::Storage::inMemory()};
    std::shared_ptr<std::atomic<int>> m_decodes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<qint64>> m_decodeNanoseconds = std::make_shared<std::atomic<qint64>>(0);
    std::unique_ptr<WorkspaceStore> m_store;
};

int copyTextCommand(const QStringList &arguments)
{
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench copytext FILE...\n");
        return 2;
    }
    // Checked once before the header is printed, so a missing language setup gives an error and no
    // half-finished table.
    if (!recognizer().isAvailable()) {
        std::fprintf(stderr, "copytext: no language data\n");
        return 1;
    }
    std::printf("file\tfirst_ms\tsecond_ms\n");
    int failures = 0;
    for (const QString &file : arguments) {
        // A fresh store for each file also starts the decode counters at zero, which the
        // differences below depend on.
        TextBenchStore bench;
        Pasteboard pasteboard;
        // Not called below, but it is given both the store and the pasteboard whose text length is
        // reported after the runs, so it has to live through both of them.
        ImageTextPresentation presentation(bench.store(), pasteboard);
        if (!bench.open(file)) {
            std::fprintf(stderr, "copytext: %s: the file did not open\n", qPrintable(file));
            ++failures;
            continue;
        }
        double times[2] = {0, 0};
        int decodes[2] = {0, 0};
        for (int run = 0; run < 2; ++run) {
            QElapsedTimer timer;
            timer.start();
            bench.store().text().recognizeText(false);
            runUntil([&] { return !bench.store().imageTextRequest(); }, 600'000);
            times[run] = milliseconds(timer.nsecsElapsed());
            // The store's counter runs on across both runs, so the second run subtracts the first.
            // One decode in the first run and none in the second leave the counter at 1 and give 1
            // and 0.
            decodes[run] = bench.decodes() - (run ? decodes[0] : 0);
        }
        std::printf("%s\t%.1f\t%.1f\n", qPrintable(file), times[0], times[1]);
        std::fprintf(stderr, "copytext: %s: first decode %.1f ms; decodes at 4096 px: first %d, second %d; %lld "
                             "characters copied\n",
                     qPrintable(file), bench.decodeMilliseconds(), decodes[0], decodes[1],
                     static_cast<long long>(pasteboard.text().size()));
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}

// The image's rectangle fitted into the paint area.
QRectF fittedRect(QSizeF image)
{
    // The smaller ratio wins, so the whole picture fits. For 4000 × 3000 the ratios are 0.48 and
    // 0.36, which gives 1440 × 1080 with a margin of 240 on the left and right. A smaller picture
    // is scaled up: 960 × 540 doubles to fill the area. Both sides must be above zero.
    const double scale = std::min(paintSize.width() / image.width(), paintSize.height() / image.height());
    const QSizeF size = image * scale;
    return QRectF(QPointF((paintSize.width() - size.width()) / 2, (paintSize.height() - size.height()) / 2), size);
}

// By the time a window shows a translation it has drawn its own text: the
// font database is loaded and the text machinery started. The overlay's
// paint is timed like that, not with the process's first text.
void warmUpText()
{
    QImage scratch(200, 40, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    painter.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    painter.drawText(QPointF(4, 30), QStringLiteral("Translate"));
}

// Time for one apertium run, from starting the process to its end, so its start-up is included.
// Returns nothing when the program cannot be started, takes too long or ends with an error code.
std::optional<double> peerMilliseconds(const QStringList &texts, const QString &mode)
{
    QByteArray input;
    // Line breaks inside a block become spaces, so each block stays one line of input. The loop
    // takes each text by value because replace changes it in place.
    for (QString text : texts)
        input += text.replace(u'\n', u' ').toUtf8() + '\n';
    QElapsedTimer timer;
    timer.start();
    QProcess apertium;
    apertium.start(QStringLiteral("apertium"), {QStringLiteral("-u"), mode});
    apertium.write(input);
    // Marks the end of the input. Without it the program would keep waiting for more lines and the
    // wait below would run into its limit.
    apertium.closeWriteChannel();
    if (!apertium.waitForFinished(120'000) || apertium.exitCode() != 0)
        return std::nullopt;
    return milliseconds(timer.nsecsElapsed());
}

int translateCommand(const QStringList &arguments)
{
    QStringList files;
    QString target;
    QString provider = QStringLiteral("apertium");
    // An option takes the word after it, and a repeated option keeps its last value. An option
    // with no word after it falls through to the file list, so a lone --target at the end leaves
    // the target empty and leads to the usage text.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--target") && i + 1 < arguments.size())
            target = arguments[++i];
        else if (arguments[i] == QLatin1String("--provider") && i + 1 < arguments.size())
            provider = arguments[++i];
        else
            files.append(arguments[i]);
    }
    if (files.isEmpty() || target.isEmpty()
        || (provider != QLatin1String("apertium") && provider != QLatin1String("fake"))) {
        std::fprintf(stderr, "usage: ostrani-bench translate --target LANG [--provider apertium|fake] FILE...\n");
        return 2;
    }
    if (!recognizer().isAvailable()) {
        std::fprintf(stderr, "translate: no language data\n");
        return 1;
    }
    std::shared_ptr<TranslationProvider> translator;
    if (provider == QLatin1String("fake"))
        translator = std::make_shared<ScriptedTranslator>();
    else
        translator = std::make_shared<ApertiumTranslator>();

    warmUpText();
    std::printf("file\tblocks\trecognize_ms\ttranslate_ms\tpaint_ms\n");
    int failures = 0;
    for (const QString &file : std::as_const(files)) {
        // The outer function runs inside the constructor, so it may capture by reference. The
        // inner one is kept in the services, so it holds its own copy of the target. The target
        // language reaches the store as the user's only preferred language.
        TextBenchStore bench([&](WorkspaceStoreServices &services) {
            services.translationProvider = translator;
            services.preferredLanguages = [target] { return QStringList{target}; };
        });
        ImageTranslationHost host(bench.store());
        if (!bench.open(file)) {
            std::fprintf(stderr, "translate: %s: the file did not open\n", qPrintable(file));
            ++failures;
            continue;
        }
        WorkspaceStore &store = bench.store();
        QElapsedTimer timer;
        timer.start();
        store.text().toggleTranslation();
        // The wait also ends when the request is gone, which covers a recognition that stops
        // before any translating begins; otherwise it would last until its limit.
        sleepUntil([&] {
            const ImageTranslationState &state = store.imageTranslation();
            return !state.request || state.phase == ImageTranslationState::Phase::translating;
        }, 600'000);
        const double recognized = milliseconds(timer.nsecsElapsed());
        sleepUntil([&] { return !store.imageTranslation().request; }, 600'000);
        // Both readings come from one running timer, so the first is taken off. Translating begun
        // at 800 ms and finished at 1100 ms gives 800 and 300.
        const double translated = milliseconds(timer.nsecsElapsed()) - recognized;
        const std::optional<ImageTranslationState::Result> result = store.imageTranslation().result;
        // A request can end without a result. The reason shown is the toast if there is one, then
        // the store's error message, then a fixed text.
        if (!result) {
            std::fprintf(stderr, "translate: %s: no translation (%s)\n", qPrintable(file),
                         qPrintable(store.toast() ? store.toast()->message
                                                  : store.errorMessage().value_or(QStringLiteral("no result"))));
            ++failures;
            continue;
        }
        TranslationOverlayView overlay;
        overlay.resize(paintSize);
        overlay.setImageRect(fittedRect(store.currentAsset()->pixelSize));
        overlay.setBlocks(result->blocks);
        // Created and cleared before the timer starts, so only the overlay's own drawing is
        // measured.
        QImage canvas(paintSize, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QElapsedTimer painting;
        painting.start();
        overlay.render(&canvas);
        const double painted = milliseconds(painting.nsecsElapsed());
        std::printf("%s\t%zu\t%.1f\t%.1f\t%.1f\n", qPrintable(file), result->blocks.size(), recognized, translated,
                    painted);
        std::fflush(stdout);
        // The same overlay draws again on a cleared canvas, so anything it kept from the first
        // paint shows up as the difference between the two times.
        canvas.fill(Qt::transparent);
        painting.restart();
        overlay.render(&canvas);
        std::fprintf(stderr, "translate: %s: repaint %.1f ms\n", qPrintable(file), milliseconds(painting.nsecsElapsed()));
        if (provider == QLatin1String("apertium")) {
            // Blocks without a translation are left out, so the peer gets only texts that the
            // provider translated.
            QStringList texts;
            for (const TextBlock &block : result->blocks)
                if (block.translation)
                    texts.append(block.text);
            const auto source = TextBlockLayout::translationSource(result->blocks,
                                                                   TextBlockLayout::baseLanguageCode(target));
            // The source language is taken from the blocks, with English when none is found, and
            // is joined to the target by a hyphen to name the mode.
            const QString mode = ApertiumTranslator::apertiumCode(source ? source->first : QStringLiteral("en"))
                + u'-' + ApertiumTranslator::apertiumCode(target);
            // A peer that fails prints nothing and does not count as a failure of the file.
            if (const std::optional<double> peer = peerMilliseconds(texts, mode))
                std::fprintf(stderr, "translate: %s: peer apertium -u %s over %lld texts: %.1f ms\n",
                             qPrintable(file), qPrintable(mode), static_cast<long long>(texts.size()), *peer);
        }
    }
    return failures ? 1 : 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("copytext", "copytext FILE...", copyTextCommand);
OSTRANI_BENCH_COMMAND("translate", "translate --target LANG [--provider apertium|fake] FILE...", translateCommand);
