// ostrani-bench target: the target-size search on each input, in the input's
// own format, through the encoders the compression service uses.
#include "BenchCommand.h"
#include "SearchBench.h"

#include "compression/engine/TargetSizeEncoder.h"

#include <QFileInfo>

#include <cstdio>

namespace {

// Runs the target-size search over each given image and prints the size written, the number of
// rounds, the time and a status. One recording encoder serves all inputs and is cleared before
// each encode, since the rounds are counted from the trials it holds. A target that cannot be met
// becomes a status in the row.
int target(const QStringList &given)
{
    QStringList arguments = given;
    bool missing = false;
    const std::optional<QString> bytesText = SearchBench::takeOption(arguments, QStringLiteral("--bytes"), &missing);
    bool numeric = false;
    const quint64 targetBytes = bytesText ? bytesText->toULongLong(&numeric) : 0;
    SearchBench::OutputFolder output;
    // Without --bytes, `numeric` keeps its false, so a missing value, a word that is no number and
    // a plain 0 all end in the usage text.
    if (!numeric || targetBytes == 0 || !output.take(arguments) || arguments.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench target --bytes N [--out DIR] PATH...\n");
        return 2;
    }

    const auto recorder = std::make_shared<SearchBench::RecordingEncoder>(SearchBench::compressionEncoder());
    const TargetSizeEncoder encoder(targetBytes, recorder);
    return SearchBench::forEachInput(arguments, "file\tin_bytes\tout_bytes\trounds\tms\tstatus",
                                     [&](const QString &path, const QImage &image, qint64 inBytes) {
        ExportOptions options;
        // The format follows the input file, which is why the options are built anew for each one;
        // JPEG stands in when no source format is found.
        options.format = ExportFormat::sourceFormat(QUrl::fromLocalFile(path), ExportFormat::allCases())
                             .value_or(ExportFormat::jpeg);
        recorder->clear();
        const QString destination = output.filePath(path, options.format);
        qint64 ms = 0;
        QString status = SearchBench::runTimed(
            [&] { encoder.encode(image, QUrl::fromLocalFile(destination), options, {}); }, &ms,
            [](const std::exception &error) {
                return dynamic_cast<const TargetSizeError *>(&error) ? QStringLiteral("unreachable") : QString();
            });
        if (status.isEmpty())
            status = QStringLiteral("ok");
        // A round is a run of trials at one image size.
        int rounds = 0;
        // Only a change from the trial just before counts: sizes 4000 × 3000, 4000 × 3000, 2000 ×
        // 1500 make two rounds, and no trials make none.
        QSize roundSize;
        for (const SearchBench::WrittenTrial &trial : recorder->trials()) {
            if (rounds == 0 || trial.imageSize != roundSize)
                ++rounds;
            roundSize = trial.imageSize;
        }
        const QString outBytes = status == QLatin1String("ok")
                                     ? QString::number(QFileInfo(destination).size())
                                     : QStringLiteral("-");
        std::printf("%s\t%lld\t%s\t%d\t%lld\t%s\n", qPrintable(path), inBytes, qPrintable(outBytes), rounds, ms,
                    qPrintable(status));
    });
}

} // namespace

OSTRANI_BENCH_COMMAND("target", "--bytes N [--out DIR] PATH...", target);
