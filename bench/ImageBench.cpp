/*
 * Turns a benchmark's command line into checked options and a flat list of files, and its results
 * into tab-separated rows. Options are read first and the remaining arguments go through the
 * folder expansion, so an empty list there refuses the whole command line. The functions share no
 * state; the clock and median helpers work on plain numbers.
 */
#include "ImageBench.h"

#include "platform/ContentType.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

bool isImageFile(const QFileInfo &info)
{
    const ContentType type = ContentType::fromFileName(info.fileName());
    return info.isFile() && type.isValid() && type.conforms(ContentType::image);
}

} // namespace

QStringList imageBenchFiles(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // A path that is not a folder is kept even when it is missing or not an image; only the
        // children of folders are filtered.
        if (!info.isDir()) {
            files.append(path);
            continue;
        }
        const QFileInfoList children = QDir(path).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &child : children)
            if (isImageFile(child))
                files.append(child.filePath());
    }
    return files;
}

std::optional<ImageBenchOptions> parseImageBenchOptions(QStringList arguments, ImageBenchOptions defaults,
                                                        bool acceptsOutput)
{
    ImageBenchOptions options = std::move(defaults);
    // Stops at the first argument without "--", so an option after a path is taken for a file.
    while (!arguments.isEmpty() && arguments.front().startsWith(QLatin1String("--"))) {
        const QString name = arguments.takeFirst();
        if (arguments.isEmpty())
            return std::nullopt;
        if (acceptsOutput && name == QLatin1String("--out")) {
            options.outputFolder = arguments.takeFirst();
            continue;
        }
        bool ok = false;
        const int value = arguments.takeFirst().toInt(&ok);
        if (!ok || value < 0)
            return std::nullopt;
        // Size 0 passes through, while 0 threads becomes 1.
        if (name == QLatin1String("--size"))
            options.size = value;
        else if (name == QLatin1String("--threads"))
            options.threads = std::max(1, value);
        else
            return std::nullopt;
    }
    options.files = imageBenchFiles(arguments);
    if (options.files.isEmpty())
        return std::nullopt;
    return options;
}

void printImageBenchRows(const QList<ImageBenchRow> &rows, int decimals)
{
    for (const ImageBenchRow &row : rows) {
        // Dashes stand in for the size of a failed image, so the time stays in the fourth column.
        if (row.error.isEmpty())
            std::printf("%s\t%d\t%d\t%.*f\n", qPrintable(row.file), row.size.width(), row.size.height(), decimals,
                        row.milliseconds);
        else
            std::printf("%s\t-\t-\t%.*f\t%s\n", qPrintable(row.file), decimals, row.milliseconds,
                        qPrintable(row.error));
    }
}

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a copy because it sorts. {4, 1, 3, 2} has middle 2 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
