// ostrani-bench smart: the smart compression search on each input, through
// the encoders the compression service uses.
#include "BenchCommand.h"
#include "SearchBench.h"

#include "compression/engine/LuminanceSimilarity.h"
#include "compression/engine/SmartCompressionEncoder.h"

#include <QFileInfo>

#include <cstdio>

namespace {

// Runs the smart compression search over each given image and prints one tab-separated row for it.
// The arguments are cut down to a format, an optional output folder and the input paths. One
// recording encoder wraps the compression encoder and is shared by all inputs, so it must be
// cleared before each encode for its trials to belong to one image. The printed quality is worked
// out afterwards by matching the trials with the size of the finished file, and the score by
// decoding that file again.
std::optional<ExportFormat> formatNamed(const QString &name)
{
    for (const ExportFormat format : {ExportFormat::jpeg, ExportFormat::webp, ExportFormat::png, ExportFormat::heic}) {
        if (format.rawValue().compare(name, Qt::CaseInsensitive) == 0)
            return format;
    }
    return std::nullopt;
}

int smart(const QStringList &given)
{
    QStringList arguments = given;
    bool missing = false;
    const std::optional<QString> formatName = SearchBench::takeOption(arguments, QStringLiteral("--format"), &missing);
    const std::optional<ExportFormat> format = formatName ? formatNamed(*formatName) : std::nullopt;
    SearchBench::OutputFolder output;
    if (!format || !output.take(arguments) || arguments.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench smart --format jpeg|webp|png|heic [--out DIR] PATH...\n");
        return 2;
    }

    const auto recorder = std::make_shared<SearchBench::RecordingEncoder>(SearchBench::compressionEncoder());
    const SmartCompressionEncoder encoder(recorder, 0.005);
    ExportOptions options;
    options.format = *format;
    return SearchBench::forEachInput(arguments, "file\tin_bytes\tout_bytes\tquality\tscore\ttrials\tms",
                                     [&](const QString &path, const QImage &image, qint64 inBytes) {
        recorder->clear();
        const QString destination = output.filePath(path, *format);
        qint64 ms = 0;
        const QString outcome = SearchBench::runTimed(
            [&] { encoder.encode(image, QUrl::fromLocalFile(destination), options, {}); }, &ms,
            [](const std::exception &error) {
                return dynamic_cast<const SmartCompressionError *>(&error) ? QStringLiteral("none") : QString();
            });
        const std::vector<SearchBench::WrittenTrial> trials = recorder->trials();
        // PNG makes one palette attempt without the wrapped encoder.
        const size_t trialCount = *format == ExportFormat::png ? 1 : trials.size();
        if (!outcome.isEmpty()) {
            std::printf("%s\t%lld\t-\t%s\t-\t%zu\t%lld\n", qPrintable(path), inBytes, qPrintable(outcome),
                        trialCount, ms);
            return;
        }

        const quint64 outBytes = quint64(QFileInfo(destination).size());
        QString quality = QStringLiteral("palette");
        // Trials whose size equals the finished file's are candidates, and the lowest quality
        // among them is kept. With 80 at 50000 bytes, 60 at 41000 and 55 at 41000, an output of
        // 41000 bytes gives 60, then 55. The word "palette" is tested first because it converts to
        // 0, which a real quality could not undercut.
        for (const SearchBench::WrittenTrial &trial : trials) {
            if (trial.bytes == outBytes && (quality == QLatin1String("palette") || trial.quality < quality.toInt()))
                quality = QString::number(trial.quality);
        }
        // Stays at -1 when decoding or comparing throws, so the row is still printed and the run
        // goes on to the next input.
        double score = -1;
        try {
            score = similarity(SearchBench::decodeUpright(destination),
                               referenceImages(image, format->supportsTransparency()));
        } catch (const std::exception &) {
        }
        std::printf("%s\t%lld\t%llu\t%s\t%.5f\t%zu\t%lld\n", qPrintable(path), inBytes,
                    static_cast<unsigned long long>(outBytes), qPrintable(quality), score,
                    trialCount, ms);
    });
}

} // namespace

OSTRANI_BENCH_COMMAND("smart", "--format jpeg|webp|png|heic [--out DIR] PATH...", smart);
