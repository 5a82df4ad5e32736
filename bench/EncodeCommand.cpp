// ostrani-bench encode: one encode per input through the encoder set the
// compression service uses, at a fixed format and quality.
#include "BenchCommand.h"
#include "SearchBench.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

namespace {

// Encodes each given image once and prints its sizes and time as a tab-separated row. The options
// are taken out of the argument list first, and what remains is the paths. A file that fails to
// decode or encode gets a message on stderr instead of a row, and the run goes on to the next one.
constexpr const char *usage = "--format jpeg|png|webp|heic|tiff --quality Q [--out DIR] PATH...";

// Matches without regard to case, so JPEG and jpeg are the same; an unknown name gives nullopt,
// which ends in the usage message.
std::optional<ExportFormat> formatNamed(const QString &name)
{
    for (const ExportFormat format : ExportFormat::allCases())
        if (format.rawValue().compare(name, Qt::CaseInsensitive) == 0)
            return format;
    return std::nullopt;
}

int encode(const QStringList &given)
{
    QStringList arguments = given;
    bool formatMissing = false;
    bool qualityMissing = false;
    const std::optional<QString> formatName =
        SearchBench::takeOption(arguments, QStringLiteral("--format"), &formatMissing);
    const std::optional<QString> qualityText =
        SearchBench::takeOption(arguments, QStringLiteral("--quality"), &qualityMissing);
    const std::optional<ExportFormat> format = formatName ? formatNamed(*formatName) : std::nullopt;
    // Stays false both without --quality and for text that is no number, so one test covers the
    // two cases.
    bool numeric = false;
    const double quality = qualityText ? qualityText->toDouble(&numeric) : 0.0;
    SearchBench::OutputFolder output;
    // The check for remaining paths comes last because the output folder's option must be out of
    // the list before an empty list means no input.
    if (!format || !numeric || !output.take(arguments) || arguments.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench encode %s\n", usage);
        return 2;
    }

    const ImageEncoder encoder = SearchBench::compressionEncoder();
    ExportOptions options;
    options.format = *format;
    options.quality = quality;
    std::printf("file\tin_bytes\tout_bytes\tms\n");
    int failures = 0;
    for (const QString &path : arguments) {
        const QImage image = SearchBench::decodeUpright(path);
        if (image.isNull()) {
            std::fprintf(stderr, "%s: cannot decode\n", qPrintable(path));
            ++failures;
            continue;
        }
        const QString destination = output.filePath(path, *format);
        // Started after decoding and naming the destination, so the time covers the encoder call
        // alone, in whole milliseconds.
        QElapsedTimer timer;
        timer.start();
        try {
            encoder->encode(image, QUrl::fromLocalFile(destination), options, {});
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), error.what());
            ++failures;
            continue;
        }
        const qint64 ms = timer.elapsed();
        std::printf("%s\t%lld\t%lld\t%lld\n", qPrintable(path), QFileInfo(path).size(),
                    QFileInfo(destination).size(), ms);
    }
    // One failed file is enough for status 1, even when the others were encoded.
    return failures == 0 ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("encode", usage, encode);
