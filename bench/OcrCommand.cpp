// ostrani-bench ocr [--languages LIST] [--busy N] [--mode text|words|blocks] FILE...
// Recognises each file through the text recognition service with the engine
// warm, while N threads spin to load the machine. One row per file:
// file, w, h, init_ms (starting the helper and loading the languages, first
// row only), recognize_ms (skew correction included), layout_ms (grouping and
// colouring blocks, blocks mode only), lines, words.

#include "BenchCommand.h"
#include "EventLoopWait.h"

#include "text/RecognitionLanguages.h"
#include "text/TextBlockLayout.h"
#include "text/TextRecognitionService.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Waits for one recognition; nothing when it failed.
std::optional<RecognizedText> await(QFuture<RecognizedText> future)
{
    // Waits up to ten minutes. After that result() returns the text, or rethrows the exception the
    // recognition ended with, which becomes a message and an empty answer.
    sleepUntil([&] { return future.isFinished(); }, 600'000);
    try {
        return future.result();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ocr: %s\n", error.what());
        return std::nullopt;
    }
}

// Returns 2 for wrong usage, and 1 when there is no language data or at least one file could not
// be read or recognised; the other files still get their rows.
int ocrCommand(const QStringList &arguments)
{
    QStringList languages = RecognitionLanguages::identifiers();
    int busy = 0;
    // Only "blocks" changes what is run. "text" and "words" do the same work, and words are
    // counted in every mode.
    QString mode = QStringLiteral("text");
    QStringList files;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--languages") && i + 1 < arguments.size())
            languages = arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (argument == QLatin1String("--busy") && i + 1 < arguments.size())
            busy = arguments[++i].toInt();
        else if (argument == QLatin1String("--mode") && i + 1 < arguments.size())
            mode = arguments[++i];
        else
            files.append(argument);
    }
    if (files.isEmpty() || busy < 0
        || !QStringList{QStringLiteral("text"), QStringLiteral("words"), QStringLiteral("blocks")}.contains(mode)) {
        std::fprintf(stderr, "usage: ostrani-bench ocr [--languages LIST] [--busy N] [--mode text|words|blocks] FILE...\n");
        return 2;
    }

    TextRecognitionService::Options options;
    options.program = QStringLiteral(OSTRANI_OCR_HELPER);
    options.languages = languages;
    TextRecognitionService service(options);
    // Checked before the spinning threads start, so this return has no threads to join.
    if (!service.isAvailable()) {
        std::fprintf(stderr, "ocr: no language data for %s\n", qPrintable(languages.join(QLatin1Char(','))));
        return 1;
    }

    std::atomic<bool> spinning{true};
    std::vector<std::thread> spinners;
    for (int i = 0; i < busy; ++i)
        spinners.emplace_back([&spinning] {
            // volatile forces each increment to be carried out, which keeps the loop from being
            // optimised away. Relaxed order is enough because the flag protects no other data.
            volatile unsigned long counter = 0;
            while (spinning.load(std::memory_order_relaxed))
                counter = counter + 1;
        });

    // Starting the helper and loading its languages, on a small image.
    QImage warm(64, 64, QImage::Format_RGBA8888);
    // A new QImage holds uninitialised pixels, so it is filled before use.
    warm.fill(Qt::white);
    QElapsedTimer timer;
    timer.start();
    // The text is of no interest; waiting for it keeps the start-up cost out of the first file's
    // recognize_ms. The time taken includes recognising the blank image itself.
    await(service.recognize(warm));
    double initMilliseconds = timer.nsecsElapsed() / 1e6;

    std::printf("file\tw\th\tinit_ms\trecognize_ms\tlayout_ms\tlines\twords\n");
    int status = 0;
    for (const QString &file : files) {
        QImageReader reader(file);
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "ocr: %s: %s\n", qPrintable(file), qPrintable(reader.errorString()));
            status = 1;
            continue;
        }
        // Restarted after the file is decoded, so recognize_ms holds no decoding time.
        timer.restart();
        const std::optional<RecognizedText> text = await(service.recognize(image));
        const double recognizeMilliseconds = timer.nsecsElapsed() / 1e6;
        // await has already printed the reason.
        if (!text) {
            status = 1;
            continue;
        }
        double layoutMilliseconds = 0;
        if (mode == QLatin1String("blocks")) {
            timer.restart();
            // Copying the lines into the layout's own type is part of the measured layout time.
            std::vector<TextBlockLayout::Line> lines;
            for (const RecognizedLine &line : text->lines)
                lines.push_back({line.text, line.rect});
            const auto blocks = TextBlockLayout::colourBlocks(
                TextBlockLayout::groupLinesIntoBlocks(lines, image.width(), image.height()), image);
            layoutMilliseconds = timer.nsecsElapsed() / 1e6;
        }
        size_t words = 0;
        for (const RecognizedLine &line : text->lines)
            words += line.words.size();
        std::printf("%s\t%d\t%d\t%.1f\t%.1f\t%.2f\t%zu\t%zu\n", qPrintable(QFileInfo(file).fileName()), image.width(),
                    image.height(), initMilliseconds, recognizeMilliseconds, layoutMilliseconds, text->lines.size(),
                    words);
        std::fflush(stdout);
        // Cleared only after a row is printed: if the first file cannot be read, the second file's
        // row carries the start-up time, and later rows show 0.
        initMilliseconds = 0;
    }
    // The flag has to fall before the joins, which would otherwise wait forever. The joins cannot
    // be left out either, as destroying a joinable std::thread ends the program.
    spinning = false;
    for (std::thread &spinner : spinners)
        spinner.join();
    return status;
}

} // namespace

OSTRANI_BENCH_COMMAND("ocr", "ocr [--languages LIST] [--busy N] [--mode text|words|blocks] FILE...", ocrCommand);
