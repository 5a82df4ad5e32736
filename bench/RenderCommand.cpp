// ostrani-bench render: decodes images as the display does for a given size
// and renders an edit recipe over each, timing both. The recipe's amounts
// are in pixels of the source, as the editor records them.

#include "BenchCommand.h"
#include "BenchRecipe.h"

#include "model/loading/ImageLoader.h"
#include "model/rendering/ImageRenderer.h"
#include "platform/ImageSource.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <limits>

namespace {

using Step = EditRecipe::Step;

// What parse() hands on has a size of at least 0, where 0 means full resolution, a repeat of at
// least 1, and a recipe and file list that are not empty.
struct Options
{
    int size = 2048;
    int repeat = 1;
    QString recipe;
    QString outputFolder;
    QStringList files;
};

// Returns none for an unknown option, a size or repeat that is not a number, a negative size, or a
// missing recipe or file; the caller answers each of these with the usage line.
std::optional<Options> parse(const QStringList &arguments)
{
    const QCommandLineOption size(QStringLiteral("size"), QString(), QStringLiteral("N"), QStringLiteral("2048"));
    const QCommandLineOption repeat(QStringLiteral("repeat"), QString(), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption recipe(QStringLiteral("recipe"), QString(), QStringLiteral("SPEC"));
    const QCommandLineOption out(QStringLiteral("out"), QString(), QStringLiteral("DIR"));
    QCommandLineParser parser;
    parser.addOptions({size, repeat, recipe, out});
    // QCommandLineParser takes the first entry as the program name and skips it, so the command's
    // name is put in front to keep the first real argument from being lost.
    if (!parser.parse(QStringList{QStringLiteral("render")} + arguments))
        return std::nullopt;
    Options options;
    bool sizeOk = false, repeatOk = false;
    options.size = parser.value(size).toInt(&sizeOk);
    // Raises 0 and negative counts to 1, so the timing loop runs at least once. Text that is not a
    // number also becomes 1 here, but repeatOk stays false and the check below refuses it.
    options.repeat = std::max(parser.value(repeat).toInt(&repeatOk), 1);
    options.recipe = parser.value(recipe);
    options.outputFolder = parser.value(out);
    options.files = parser.positionalArguments();
    if (!sizeOk || !repeatOk || options.size < 0 || options.recipe.isEmpty() || options.files.isEmpty())
        return std::nullopt;
    return options;
}

// Works from nanoseconds to keep fractions of a millisecond: 12,500,000 ns gives 12.5.
double elapsedMilliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

int renderCommand(const QStringList &arguments)
{
    const std::optional<Options> options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "usage: ostrani-bench render [--size N] [--repeat N] [--out DIR] --recipe SPEC PATH...\n");
        return 2;
    }
    std::printf("file\tout_w\tout_h\tdecode_ms\trender_ms\n");
    int failures = 0;
    for (const QString &file : options->files) {
        const QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
        try {
            const QSizeF sourceSize = ImageLoader::probe(url, file).pixelSize;
            // Parsed anew for each file because the parser is given that file's source size. A
            // recipe it cannot read ends the whole command with 2, not just this file.
            const std::optional<QList<Step>> steps = parseBenchRecipe(options->recipe, sourceSize);
            if (!steps) {
                std::fprintf(stderr, "render: cannot read the recipe %s\n", qPrintable(options->recipe));
                return 2;
            }
            const std::unique_ptr<ImageSource> source = ImageSource::open(file);
            if (!source)
                throw std::runtime_error("cannot open");
            const bool fullResolution = options->size == 0;
            // Starting from the largest double lets the first run's time replace it; after that
            // the fastest run stands, which damps noise from other load on the machine.
            double decodeMilliseconds = std::numeric_limits<double>::max();
            double renderMilliseconds = std::numeric_limits<double>::max();
            OpenedImage output;
            // Each run decodes again from the one opened source, so probing and opening are in
            // neither time. The same sourceSize goes to the recipe parser and the renderer,
            // although the decoded input may be smaller.
            for (int run = 0; run < options->repeat; ++run) {
                QElapsedTimer timer;
                timer.start();
                const OpenedImage input = ImageLoader::decode(*source, url, 0, options->size, fullResolution);
                decodeMilliseconds = std::min(decodeMilliseconds, elapsedMilliseconds(timer));
                // Restarting sets the clock back to zero, so the render time leaves out the decode
                // before it.
                timer.restart();
                output = ImageRenderer::render(input, *steps, sourceSize, fullResolution);
                renderMilliseconds = std::min(renderMilliseconds, elapsedMilliseconds(timer));
            }
            std::printf("%s\t%d\t%d\t%.1f\t%.1f\n", qPrintable(file), output.image.width(), output.image.height(),
                        decodeMilliseconds, renderMilliseconds);
            // Saves the last run's output, outside both timings. Only the final suffix is dropped
            // from the name: a.b.jpg becomes a.b-rendered.png.
            if (!options->outputFolder.isEmpty()) {
                const QString name = QFileInfo(file).completeBaseName() + QStringLiteral("-rendered.png");
                output.image.save(QDir(options->outputFolder).filePath(name));
            }
        } catch (const std::exception &error) {
            // The failed file still gets a row, with dashes for the four measurements and the
            // message as an extra column, and the loop goes on to the next file.
            ++failures;
            std::printf("%s\t-\t-\t-\t-\t%s\n", qPrintable(file), error.what());
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("render",
                      "[--size N] [--repeat N] [--out DIR] --recipe SPEC PATH...  decode at size N (0 = full "
                      "resolution) and render the recipe, e.g. rotl,crop:10:20:100:50,resize:2000x1500,blur:20",
                      renderCommand);
