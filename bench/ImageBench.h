#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the benchmarks that read images share: their files, their options and
// their rows.

// The files named on a benchmark's command line, with each named folder
// replaced by its direct children whose names give an image type, in name
// order.
QStringList imageBenchFiles(const QStringList &paths);

struct ImageBenchOptions
{
    // The longer side asked for; 0 is full resolution.
    int size = 2048;
    int threads = 1;
    QString outputFolder = {};
    QStringList files = {};
};

// --size N, --threads N (at least 1) and, when `acceptsOutput`, --out DIR,
// before the paths; none when the arguments are not understood or name no
// file. Options not given keep their values in `defaults`.
std::optional<ImageBenchOptions> parseImageBenchOptions(QStringList arguments, ImageBenchOptions defaults,
                                                        bool acceptsOutput);

struct ImageBenchRow
{
    QString file;
    QSize size;
    double milliseconds = 0;
    QString error;
};

// One row per image: file, width, height, milliseconds (and the error).
void printImageBenchRows(const QList<ImageBenchRow> &rows, int decimals = 1);

// Nanoseconds as milliseconds.
double milliseconds(qint64 nanoseconds);

// The monotonic clock, in nanoseconds.
qint64 steadyNanoseconds();

// The median of a benchmark's samples, of which there is at least one.
double median(std::vector<double> values);
