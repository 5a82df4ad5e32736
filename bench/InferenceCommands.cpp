// ostrani-bench enhance / erase / mask: runs the models through the program's
// runners, one row per file, timing the model's load (once; later files
// reuse it), the model's very first pass apart, the other passes, and
// everything else; then the same network on one input through OpenCV's own
// sample path (blobFromImage, forward) as the peer row.
//
//   file  w  h  out_w  out_h  tiles  load_ms  first_forward_ms  forward_ms  other_ms  peak_rss_kb  [coverage_pct]

#include "BenchCommand.h"
#include "EventLoopWait.h"
#include "ProcessIO.h"

#include "ai/models/AIModelStore.h"
#include "ai/models/ForegroundMaskError.h"
#include "ai/models/ForegroundMaskService.h"
#include "ai/models/ImageEnhancer.h"
#include "ai/models/ImageEraser.h"
#include "ai/models/ModelPixels.h"
#include "platform/Vips.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>

namespace {

double elapsedMilliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Times every pass of one loaded model; the first pass of all is kept apart.
struct PassClock
{
    // reset() leaves this alone, so only the first pass of the whole command counts as first. Once
    // it has run, the rows of later files show 0 there.
    bool firstDone = false;
    double first = 0;
    double others = 0;

    // Called before each file's run, so that endRow() sees the passes of that file alone.
    void reset()
    {
        first = 0;
        others = 0;
    }
    template<typename Work>
    auto time(Work &&work)
    {
        QElapsedTimer timer;
        timer.start();
        // The result is held so the clock can be read after the work ends. Work that throws adds
        // nothing to the sums and leaves firstDone as it was.
        auto result = work();
        (firstDone ? others : first) += elapsedMilliseconds(timer);
        firstDone = true;
        return result;
    }
};

struct Row
{
    QString file;
    QSize size;
    QSize output;
    // Stays 1 for erase, mask and the sample path, which do not count tiles.
    int tiles = 1;
    double load = 0;
    double first = 0;
    // A sum over the passes after the first, not a mean: it grows with the number of tiles.
    double forward = 0;
    double other = 0;
    long peak = 0;
    QString extra;
};

// A file's row, begun: the peak resident size starts afresh.
Row beginRow(const QString &file, const QImage &image)
{
    // The caller has read the image by now, so memory needed only while decoding stays out of the
    // peak.
    resetPeakResident();
    Row row;
    row.file = QFileInfo(file).fileName();
    row.size = row.output = image.size();
    return row;
}

// Ends a row whose run began `total` ago: the passes, the rest, the peak.
void endRow(Row &row, const PassClock &passes, const QElapsedTimer &total)
{
    row.first = passes.first;
    row.forward = passes.others;
    // What is left of the run once the timed parts are taken out, so row.load must be set before
    // this call. A total of 1000 ms with load 300, first 200 and others 400 leaves 100.
    row.other = elapsedMilliseconds(total) - row.load - row.first - row.forward;
    row.peak = peakResidentKilobytes();
}

void printHeader(bool coverage)
{
    // Only mask has the coverage column. Its value comes from Row::extra, and print() leaves out
    // the tab as well when that is empty, as in the sample row.
    std::printf("file\tw\th\tout_w\tout_h\ttiles\tload_ms\tfirst_forward_ms\tforward_ms\tother_ms\tpeak_rss_kb%s\n",
                coverage ? "\tcoverage_pct" : "");
}

void print(const Row &row)
{
    std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%ld%s\n", qPrintable(row.file), row.size.width(),
                row.size.height(), row.output.width(), row.output.height(), row.tiles, row.load, row.first, row.forward,
                row.other, row.peak, row.extra.isEmpty() ? "" : qPrintable(u'\t' + row.extra));
    // Sends each row out before the next run starts, even when stdout is a pipe that would
    // otherwise hold it back.
    std::fflush(stdout);
}

std::optional<QImage> readImage(const QString &path)
{
    // With autorotate the file's orientation is applied, so the row shows the size of the upright
    // picture. A throw and a null image both end at the message below.
    try {
        QImage image = Vips::toQImage(vips::VImage::new_from_file(path.toUtf8().constData(),
                                                                  vips::VImage::option()->set("autorotate", true)));
        if (!image.isNull())
            return image;
    } catch (const std::exception &) {
    }
    std::fprintf(stderr, "%s: cannot read the image\n", qPrintable(path));
    return std::nullopt;
}

// The model file of the installed component `model`, when there is one.
QString installedModel(const QString &model)
{
    // Takes the first match in the iterator's order. The empty string for no match is what
    // enhanceCommand() tests to print its usage.
    QDirIterator found(AIModelStore::defaultRoot() + u'/' + model, {QStringLiteral("model.onnx")}, QDir::Files,
                       QDirIterator::Subdirectories);
    return found.hasNext() ? found.next() : QString();
}

// How the sample path makes its input: blobFromImage's scale and mean, and
// the input's name ("" for the first).
struct SampleInput
{
    // blobFromImage subtracts the mean and then multiplies by the scale, so these defaults turn
    // 0…255 into 0…1.
    double scale = 1.0 / 255.0;
    double mean = 0;
    std::string name;
    // Sets further inputs.
    std::function<void(cv::dnn::Net &)> more;
};

// OpenCV's sample path on `image` stretched to the input size: a fresh
// network read from the file, blobFromImage, then setInput and forward twice
// (the first apart).
Row samplePath(const QString &modelFile, const QImage &image, const QSize &inputSize, const QSize &outputSize,
               const SampleInput &input = {})
{
    resetPeakResident();
    Row row;
    row.file = QStringLiteral("opencv-sample");
    row.size = inputSize;
    row.output = outputSize;
    QElapsedTimer total;
    total.start();
    QElapsedTimer timer;
    timer.start();
    cv::dnn::Net net = cv::dnn::readNetFromONNX(ModelPixels::modelFile(modelFile).toStdString());
    row.load = elapsedMilliseconds(timer);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The matrix borrows the memory of `rgb`, row padding included, so `rgb` must live until the
    // blob is made. The const_cast only satisfies the constructor; nothing here writes to the
    // pixels.
    const cv::Mat pixels(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                         size_t(rgb.bytesPerLine()));
    // The two false flags mean no channel swap, since the pixels stay in RGB order, and no crop,
    // so the whole picture is stretched whatever its proportions.
    const cv::Mat blob = cv::dnn::blobFromImage(pixels, input.scale, cv::Size(inputSize.width(), inputSize.height()),
                                                cv::Scalar::all(input.mean), false, false);
    for (int pass = 0; pass < 2; ++pass) {
        // A pass is what the program's own passes are timed over: handing
        // the inputs to the network (which copies them) and running it.
        timer.restart();
        // Set again on the second pass, so that both passes time the same work.
        net.setInput(blob, input.name);
        if (input.more)
            input.more(net);
        cv::Mat output = net.forward();
        (pass == 0 ? row.first : row.forward) = elapsedMilliseconds(timer);
    }
    // Here the rest is mainly the RGB conversion and the making of the blob.
    row.other = elapsedMilliseconds(total) - row.load - row.first - row.forward;
    row.peak = peakResidentKilobytes();
    return row;
}

// enhance [--model FILE] [--tiles N] FILE...
int enhanceCommand(const QStringList &arguments)
{
    QString model;
    int tileLimit = 0;
    QStringList files;
    // Options may stand anywhere among the files, and the last one given wins. An option in last
    // place has no value and is taken for a file.
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--model") && i + 1 < arguments.size())
            model = arguments[++i];
        else if (arguments[i] == QLatin1String("--tiles") && i + 1 < arguments.size())
            tileLimit = arguments[++i].toInt();
        else
            files.append(arguments[i]);
    }
    if (model.isEmpty())
        model = installedModel(QStringLiteral("enhance"));
    // A tile limit of 0 means no limit; text that is not a number also reads as 0.
    if (files.isEmpty() || model.isEmpty() || tileLimit < 0) {
        std::fprintf(stderr, "usage: ostrani-bench enhance [--model FILE] [--tiles N] FILE...\n"
                             "(with no --model, the installed enhance component)\n");
        return 2;
    }
    printHeader(false);
    PassClock passes;
    std::optional<ImageEnhancer> enhancer;
    std::optional<QImage> firstImage;
    for (const QString &file : files) {
        std::optional<QImage> image = readImage(file);
        if (!image)
            return 1;
        Row row = beginRow(file, *image);
        row.output = ImageEnhancer::outputSize(image->width(), image->height());
        QElapsedTimer total;
        total.start();
        // The model loads inside the first file's timed run, and row.load lets endRow() take that
        // time out again. Later files keep a load of 0.
        if (!enhancer) {
            QElapsedTimer timer;
            timer.start();
            ImageEnhancer::Prediction predict = ImageEnhancer::loadPrediction(model);
            // The wrapper puts every prediction through the clock. It copies `predict` but only
            // refers to `passes`, which must therefore be declared before the enhancer and outlive
            // it.
            enhancer.emplace(ImageEnhancer::modelInputSize, ImageEnhancer::modelPadding,
                             [&passes, predict](const cv::Mat &tile) { return passes.time([&] { return predict(tile); }); });
            row.load = elapsedMilliseconds(timer);
        }
        passes.reset();
        CancellationToken stop;
        int done = 0;
        try {
            // Inside the callback `total` is the number of tiles and hides the timer of that name.
            // With --tiles 3 on an image of 12 tiles, the call with finished at 3 sets done to 3
            // and cancels; the CancelledError that follows puts 3 in the row instead of 12.
            enhancer->enhance(*image, [&](int finished, int total) {
                done = finished;
                row.tiles = total;
                if (tileLimit > 0 && finished >= tileLimit)
                    stop.cancel();
            }, stop);
        } catch (const CancelledError &) {
            row.tiles = done; // stopped by --tiles
        }
        endRow(row, passes, total);
        print(row);
        if (!firstImage)
            firstImage = *image;
    }
    // Lets go of the enhancer and the prediction it holds before the peer row loads its own
    // network, so that memory freed here does not count in that row's peak.
    enhancer.reset();
    // firstImage has a value here: the file list is not empty, and an unreadable file has already
    // ended the command.
    print(samplePath(model, *firstImage, QSize(ImageEnhancer::modelInputSize, ImageEnhancer::modelInputSize),
                     QSize(4 * ImageEnhancer::modelInputSize, 4 * ImageEnhancer::modelInputSize)));
    return 0;
}

// A white disc on black at the centre, as the area to erase. Its radius is a sixth of the shorter
// side: 1200 × 900 gives 150 around (600, 450). The lower bound of 1 keeps a disc in images less
// than 6 pixels across.
QImage discMask(const QSize &size)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const int radius = std::max(1, std::min(size.width(), size.height()) / 6);
    painter.drawEllipse(QPoint(size.width() / 2, size.height() / 2), radius, radius);
    return mask;
}

// erase MODEL FILE...
int eraseCommand(const QStringList &arguments)
{
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: ostrani-bench erase MODEL FILE...\n");
        return 2;
    }
    const QString model = arguments.first();
    printHeader(false);
    PassClock passes;
    std::optional<ImageEraser> eraser;
    std::optional<QImage> firstImage;
    for (const QString &file : arguments.mid(1)) {
        std::optional<QImage> image = readImage(file);
        if (!image)
            return 1;
        // Drawn before the timer starts, so making the mask is not charged to the eraser.
        const QImage mask = discMask(image->size());
        Row row = beginRow(file, *image);
        QElapsedTimer total;
        total.start();
        if (!eraser) {
            QElapsedTimer timer;
            timer.start();
            // Loaded only to obtain the model's size and prediction. The eraser that does the work
            // is built from these with the clock in between, and the prediction is captured by
            // value because `loaded` ends with this block.
            const ImageEraser loaded(model);
            eraser.emplace(loaded.modelSize(),
                           [&passes, predict = loaded.prediction()](const cv::Mat &pixels, const cv::Mat &area) {
                               return passes.time([&] { return predict(pixels, area); });
                           });
            row.load = elapsedMilliseconds(timer);
        }
        passes.reset();
        eraser->erase(*image, mask, {});
        endRow(row, passes, total);
        print(row);
        if (!firstImage)
            firstImage = *image;
    }
    // Read before the reset, since both inputs of the peer row need the size after the eraser is
    // gone.
    const QSize side = eraser->modelSize();
    eraser.reset();
    // The mask input beside the image: the same disc at the model's size.
    QImage stretchedMask = discMask(firstImage->size()).scaled(side);
    cv::Mat maskBlob;
    {
        // Borrows the bytes of stretchedMask, one per pixel. blobFromImage copies them into
        // floats, 255 becoming 1, so this matrix may end with the block while maskBlob lives on
        // for the callback below.
        const cv::Mat grey(side.height(), side.width(), CV_8U, stretchedMask.bits(), size_t(stretchedMask.bytesPerLine()));
        maskBlob = cv::dnn::blobFromImage(grey, 1.0 / 255.0);
    }
    SampleInput input;
    // This network takes two inputs, so each is set by name instead of relying on the first.
    input.name = "image";
    input.more = [&](cv::dnn::Net &net) { net.setInput(maskBlob, "mask"); };
    print(samplePath(model, *firstImage, side, side, input));
    return 0;
}

// Awaits the service's task and leaves its outcome in the caller's variables, so that a plain loop
// can wait for it. An exception is stored for the caller to rethrow. The references must stay
// valid until `done` is set, which comes last so that the mask or the failure is in place when the
// waiting ends.
QCoro::Task<> collect(QCoro::Task<ForegroundMask> task, std::optional<ForegroundMask> &mask,
                      std::exception_ptr &failure, bool &done)
{
    try {
        mask = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
}

// mask [--model FILE] FILE...
int maskCommand(const QStringList &arguments)
{
    QString model = ForegroundMaskService::installedModelPath();
    QStringList files = arguments;
    // Unlike in enhance, --model counts only as the first argument.
    if (files.size() >= 2 && files.first() == QLatin1String("--model")) {
        model = files[1];
        files = files.mid(2);
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench mask [--model FILE] FILE...\n");
        return 2;
    }
    printHeader(true);
    PassClock passes;
    double loading = 0;
    // The service calls this when it needs a detector. The load is timed here and passed out
    // through `loading`, because the command does not see when it happens. The returned detector
    // puts each call through the clock, like the wrappers in enhance and erase.
    ForegroundMaskService service([&]() -> ForegroundMaskService::Detect {
        QElapsedTimer timer;
        timer.start();
        ForegroundMaskService::Detect detect = ForegroundMaskService::modelDetector(model)();
        loading = elapsedMilliseconds(timer);
        return [&passes, detect](const cv::Mat &input) { return passes.time([&] { return detect(input); }); };
    });
    std::optional<QImage> firstImage;
    for (const QString &file : files) {
        std::optional<QImage> image = readImage(file);
        if (!image)
            return 1;
        Row row = beginRow(file, *image);
        passes.reset();
        // Zeroed for each file, so a row shows a load time only if the detector was made during
        // its run.
        loading = 0;
        QElapsedTimer total;
        total.start();
        std::optional<ForegroundMask> mask;
        std::exception_ptr failure;
        bool done = false;
        QCoro::Task<> running = collect(service.mask(*image, {}), mask, failure, done);
        sleepUntil([&] { return done; }, 600'000);
        // Must come before endRow(), which subtracts it.
        row.load = loading;
        endRow(row, passes, total);
        if (mask) {
            // Counts mask pixels of at least half strength as a share of the source image's
            // pixels: 125,000 of them in a 1000 × 500 image give 25.00. The 64-bit product keeps
            // large images from overflowing int.
            int64_t covered = 0;
            for (int y = 0; y < mask->image.height(); ++y) {
                for (int x = 0; x < mask->image.width(); ++x)
                    covered += mask->image.constScanLine(y)[x] >= 128;
            }
            row.extra = QString::number(100.0 * double(covered) / double(int64_t(row.size.width()) * row.size.height()),
                                        'f', 2);
        } else {
            // Rethrown to tell the errors apart by type. Finding no subject is a valid result, so
            // its row is still printed with a word in the coverage column; the other errors caught
            // here end the command with 1, after the rows already printed.
            try {
                std::rethrow_exception(failure);
            } catch (const ForegroundMaskError &error) {
                if (error.kind() != ForegroundMaskError::Kind::noSubject) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(file), error.what());
                    return 1;
                }
                row.extra = QStringLiteral("no-subject");
            } catch (const std::exception &error) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(file), error.what());
                return 1;
            }
        }
        print(row);
        if (!firstImage)
            firstImage = *image;
    }
    const int side = ForegroundMaskService::detectorSide;
    SampleInput input;
    // Centres the values around zero: 0 becomes (0 − 128) / 256 = −0.5 and 255 becomes 127 / 256,
    // about 0.496.
    input.scale = 1.0 / 256.0;
    input.mean = 128;
    print(samplePath(model, *firstImage, QSize(side, side), QSize(side, side), input));
    return 0;
}

} // namespace

// The handlers return 2 for wrong usage, 1 when a file cannot be read and 0 once the peer row is
// printed.
OSTRANI_BENCH_COMMAND("enhance", "[--model FILE] [--tiles N] FILE...", enhanceCommand);
OSTRANI_BENCH_COMMAND("erase", "MODEL FILE...", eraseCommand);
OSTRANI_BENCH_COMMAND("mask", "[--model FILE] FILE...", maskCommand);
