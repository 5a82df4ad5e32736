/*
 * Checks how an image is enlarged up to four times by running a model over it tile by tile. Some
 * tests write a small generated ONNX model into a temporary folder and load it from there; others
 * pass a function in the model's place, so they can choose its output, count its runs or cancel
 * from inside it. A 522-pixel tile must come back as 2088 pixels, four times the side. Progress
 * reports are collected as pairs of done and total, and several tests compare the whole sequence,
 * so a missing or extra report fails them too.
 */
#include "TestModels.h"

#include "ai/models/AIModelError.h"
#include "ai/models/ImageEnhancer.h"
#include "model/errors/OpenImageError.h"

#include <QColorSpace>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using Progress = std::vector<std::pair<int, int>>;

// The returned path is usable only while the caller's folder object lives, because its destructor
// deletes the directory. A failed write is recorded as a test failure, but the path is still
// returned.
QString modelFile(const QTemporaryDir &folder, const QByteArray &bytes)
{
    const QString path = folder.filePath(QStringLiteral("model.onnx"));
    EXPECT_TRUE(TestModels::write(path, bytes));
    return path;
}

QImage noise(int width, int height)
{
    // The fixed seed gives the same pixels on each run. Opaque alpha matters as well: converting
    // to a premultiplied format then leaves the colours unchanged, so results can be compared byte
    // for byte.
    QImage image(width, height, QImage::Format_RGBA8888);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random.generate() | 0xFF000000u; // RGBA8888: alpha is the top byte
    }
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

// The nearest ×4 enlargement, pixel by pixel.
QImage nearestTimesFour(const QImage &source)
{
    // The premultiplied format is the one the enhancer's result is expected in, since samePixels
    // also compares formats. Integer division picks the source pixel: output columns 0 to 3 read
    // column 0, and column 7 reads column 1.
    const QImage input = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QImage result(input.width() * 4, input.height() * 4, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x)
            reinterpret_cast<quint32 *>(result.scanLine(y))[x]
                = reinterpret_cast<const quint32 *>(input.constScanLine(y / 4))[x / 4];
    }
    return result;
}

bool samePixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        // Four bytes per pixel are assumed, so both images must be in a 32-bit format. Comparing
        // rows by their pixel bytes keeps the check independent of how many bytes a scan line
        // occupies.
        if (memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    }
    return true;
}

// A prediction whose every output element is `value`.
ImageEnhancer::Prediction constant(float value, int depth = CV_32F, int side = 2088)
{
    // The arguments are captured by value because the returned function outlives this call. The
    // input tile is ignored. The default side of 2088 is 4 × 522, so an enhancer with another tile
    // size needs another side.
    return [=](const cv::Mat &) {
        const int sizes[] = {1, 3, side, side};
        cv::Mat output(4, sizes, CV_32F, cv::Scalar(value));
        if (depth != CV_32F)
            output.convertTo(output, depth);
        return output;
    };
}

// Gives the kind of the AIModelError that the work throws, or nullopt if it finishes. Other
// exception types are not caught here, so they fail the calling test instead of passing for a
// model error.
std::optional<AIModelError::Kind> modelError(const std::function<void()> &work)
{
    try {
        work();
    } catch (const AIModelError &error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(ImageEnhancer, OutputSizeFollowsTheLimits)
{
    // The expected sizes fit a cap of 40 million output pixels with the sides rounded down. For
    // 6000 × 4000 the factor is √(40/24) ≈ 1.291, which gives 7745 × 5163, while 7746 × 5164 would
    // already be 40,000,344 pixels. An image that is at the cap (5000 × 8000), 32768 pixels long,
    // or empty or negative in size keeps its size.
    const struct
    {
        QSize in, out;
    } cases[] = {{{1000, 1000}, {4000, 4000}}, {{100, 100}, {400, 400}},     {{6000, 4000}, {7745, 5163}},
                 {{4000, 3000}, {7302, 5477}}, {{5000, 8000}, {5000, 8000}}, {{32768, 1}, {32768, 1}},
                 {{1, 1}, {4, 4}},             {{0, 10}, {0, 10}},           {{-3, 5}, {-3, 5}}};
    for (const auto &item : cases)
        EXPECT_EQ(ImageEnhancer::outputSize(item.in.width(), item.in.height()), item.out) << item.in.width();
}

TEST(ImageEnhancer, RefusesTooLargeImagesBeforeAnyTile)
{
    int predictions = 0;
    const ImageEnhancer enhancer(522, 64, [&](const cv::Mat &tile) {
        ++predictions;
        return constant(0.5f)(tile);
    });
    // The first two sizes lie just past a limit: 5000 × 8001 is 40,005,000 pixels, and 32769 is
    // one more than the longest side accepted above. An empty image is refused with the same error
    // kind.
    for (const QSize size : {QSize(5000, 8001), QSize(32769, 1), QSize(0, 10)}) {
        const QImage image(size, QImage::Format_Mono); // small in memory, checked before it is drawn
        EXPECT_EQ(modelError([&] { enhancer.enhance(image, {}, {}); }), AIModelError::Kind::imageTooLarge)
            << size.width() << 'x' << size.height();
    }
    EXPECT_EQ(predictions, 0);
}

TEST(ImageEnhancer, NearestModelGivesTheExactNearestEnlargement)
{
    QTemporaryDir folder;
    const ImageEnhancer enhancer(modelFile(folder, TestModels::nearestUpscaler()));

    // At 1000 pixels a side the photo needs three tiles each way, so the exact comparison covers
    // the seams between tiles as well as the image borders.
    const QImage photo = noise(1000, 1000);
    Progress progress;
    const QImage result = enhancer.enhance(photo, [&](int done, int total) { progress.emplace_back(done, total); }, {});
    EXPECT_TRUE(samePixels(result, nearestTimesFour(photo)));
    EXPECT_EQ(result.colorSpace(), QColorSpace(QColorSpace::SRgb));
    // Ten reports are expected for nine tiles: (0, 9) before the first one, then one after each
    // tile up to (9, 9).
    Progress expected;
    for (int done = 0; done <= 9; ++done)
        expected.emplace_back(done, 9);
    EXPECT_EQ(progress, expected);

    // The counts fit a step of 394 pixels, which is 522 less 64 on both sides. A width of 394
    // still fits one tile, 395 needs a second, and a single pixel must work although nearly the
    // whole tile is padding.
    const struct
    {
        QSize size;
        int tiles;
    } smaller[] = {{{1, 1}, 1}, {{395, 394}, 2}, {{394, 394}, 1}};
    for (const auto &item : smaller) {
        const QImage image = noise(item.size.width(), item.size.height());
        progress.clear();
        const QImage enlarged
            = enhancer.enhance(image, [&](int done, int total) { progress.emplace_back(done, total); }, {});
        EXPECT_TRUE(samePixels(enlarged, nearestTimesFour(image))) << item.size.width();
        EXPECT_EQ(progress.back(), std::make_pair(item.tiles, item.tiles)) << item.size.width();
    }
}

TEST(ImageEnhancer, ChecksTheModelContract)
{
    using Options = TestModels::UpscalerOptions;
    // Starts from the default options, which the first case shows to be valid, and applies one
    // change. A refused case can therefore be put down to that change alone.
    const auto options = [](auto change) {
        Options options;
        change(options);
        return options;
    };
    const struct
    {
        const char *name;
        Options options;
        bool valid;
    } cases[] = {
        {"plain", {}, true},
        {"half-precision output", options([](Options &o) { o.outputType = TestModels::float16; }), true},
        {"wrong input shape", options([](Options &o) { o.inputDims = {1, 3, 512, 512}; }), false},
        {"wrong output shape", options([](Options &o) { o.outputDims = {1, 3, 2048, 2048}; }), false},
        {"two outputs", options([](Options &o) { o.twoOutputs = true; }), false},
        {"integer output", options([](Options &o) { o.outputType = TestModels::int64; }), false},
        {"dynamic size", options([](Options &o) { o.dynamicSize = true; }), false},
    };
    for (const auto &item : cases) {
        QTemporaryDir folder;
        const QString path = modelFile(folder, TestModels::nearestUpscaler(item.options));
        // The braces matter: with parentheses the statement would declare a new variable called
        // path instead of constructing an enhancer from the file. Nothing is enhanced here, so the
        // constructor itself has to refuse the model.
        const auto error = modelError([&] { ImageEnhancer{path}; });
        EXPECT_EQ(error, item.valid ? std::nullopt : std::optional(AIModelError::Kind::invalidModel)) << item.name;
    }
}

TEST(ImageEnhancer, NotANumberInTheOutputIsAnInvalidModel)
{
    QTemporaryDir folder;
    TestModels::UpscalerOptions options;
    options.notANumber = true;
    // The enhancer is built outside modelError, so loading this model must succeed. The bad values
    // are found when a tile's output is examined.
    const ImageEnhancer enhancer(modelFile(folder, TestModels::nearestUpscaler(options)));
    Progress progress;
    EXPECT_EQ(modelError([&] {
                  enhancer.enhance(noise(20, 20), [&](int done, int total) { progress.emplace_back(done, total); }, {});
              }),
              AIModelError::Kind::invalidModel);
    EXPECT_EQ(progress, (Progress{{0, 1}})); // never again after the failure
}

TEST(ImageEnhancer, OutputValuesBecomeBytes)
{
    // Values are clamped to the range 0 to 1, then scaled and rounded: 0.5 × 255 = 127.5 becomes
    // 128, while -0.2 ends at 0 and 1.7 at 255. The half-precision case must give the same byte as
    // the 32-bit one.
    const struct
    {
        float value;
        int depth;
        int byte;
    } cases[] = {{-0.2f, CV_32F, 0}, {0.5f, CV_32F, 128}, {1.7f, CV_32F, 255}, {0.5f, CV_16F, 128}};
    for (const auto &item : cases) {
        const ImageEnhancer enhancer(522, 64, constant(item.value, item.depth));
        const QImage result = enhancer.enhance(noise(3, 2), {}, {});
        EXPECT_EQ(result.pixel(5, 5), qRgba(item.byte, item.byte, item.byte, 255)) << item.value;
    }
    // A function in the model's place does not go through the checks made on a model file, so the
    // type and shape of its output must be checked at each run. Doubles are refused, and so is a
    // side of 2080 instead of 2088.
    const ImageEnhancer wrongType(522, 64, [](const cv::Mat &) {
        const int sizes[] = {1, 3, 2088, 2088};
        return cv::Mat(4, sizes, CV_64F, cv::Scalar(0.5));
    });
    EXPECT_EQ(modelError([&] { wrongType.enhance(noise(3, 2), {}, {}); }), AIModelError::Kind::invalidModel);
    const ImageEnhancer wrongShape(522, 64, constant(0.5f, CV_32F, 2080));
    EXPECT_EQ(modelError([&] { wrongShape.enhance(noise(3, 2), {}, {}); }), AIModelError::Kind::invalidModel);
}

TEST(ImageEnhancer, ShrunkCoresTileTheOutputExactly)
{
    // Each tile's output is one flat colour naming the tile.
    // One buffer serves every tile, which only the runner reads.
    int index = 0;
    const int inputSize = 264;
    const int sizes[] = {1, 3, 4 * inputSize, 4 * inputSize};
    cv::Mat output(4, sizes, CV_32F, cv::Scalar(0));
    const ImageEnhancer enhancer(inputSize, 4, [&](const cv::Mat &) {
        // Red holds the low part of the tile number and green the high part, because one byte
        // cannot count all the tiles: tile 300 becomes red 44 and green 1. Dividing by 255 makes
        // the conversion to bytes return the same numbers. Each plane is filled through a Mat
        // header that points into the shared buffer, with step[1] as the size of a plane in bytes.
        const float planes[] = {float(index % 256) / 255.0f, float(index / 256) / 255.0f, 1.0f};
        for (int c = 0; c < 3; ++c)
            cv::Mat(sizes[2], sizes[3], CV_32F, output.data + size_t(c) * output.step[1]) = planes[c];
        ++index;
        return output;
    });
    // Four times this size would be far above the output limit, so each tile's output has to be
    // shrunk to a factor of about 1.29. Tile edges then fall between output pixels and must be
    // rounded the same way by both neighbours.
    const int w = 6000, h = 4000;
    QImage photo(w, h, QImage::Format_RGBA8888);
    photo.fill(Qt::black);
    const QImage result = enhancer.enhance(photo, {}, {});
    ASSERT_EQ(result.size(), QSize(7745, 5163));
    const int W = 7745, H = 5163, s = enhancer.stride();
    // Division rounded up, so that a partial tile at the right or bottom edge is counted too.
    const int columns = (w + s - 1) / s;
    EXPECT_EQ(index, columns * ((h + s - 1) / s));
    // The tile whose rectangle [⌊tx·W/w⌋, ⌊(tx+cw)·W/w⌋) holds each pixel.
    std::vector<int> tileColumn(W), tileRow(H);
    // A tile's right edge is computed by the same formula as the next tile's left edge, so the
    // ranges meet without a gap or an overlap. With a stride of 256, the first ends at ⌊256 · 7745
    // / 6000⌋ = 330 and the second starts there.
    for (int tx = 0, column = 0; tx < w; tx += s, ++column) {
        for (int x = int(int64_t(tx) * W / w); x < int(int64_t(std::min(tx + s, w)) * W / w); ++x)
            tileColumn[size_t(x)] = column;
    }
    for (int ty = 0, row = 0; ty < h; ty += s, ++row) {
        for (int y = int(int64_t(ty) * H / h); y < int(int64_t(std::min(ty + s, h)) * H / h); ++y)
            tileRow[size_t(y)] = row;
    }
    // Mismatches are counted and asserted once, since an assertion for each of some 40 million
    // pixels would be slow and could flood the log.
    int wrong = 0;
    for (int y = 0; y < H; ++y) {
        const uchar *line = result.constScanLine(y);
        for (int x = 0; x < W; ++x) {
            // Tiles are numbered row by row, so this also fixes the order in which the enhancer
            // must run them.
            const int expected = tileRow[size_t(y)] * columns + tileColumn[size_t(x)];
            const uchar *pixel = line + 4 * x;
            if (pixel[0] != expected % 256 || pixel[1] != expected / 256 || pixel[2] != 255 || pixel[3] != 255)
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ImageEnhancer, TransparentAreasKeepThePlainUpscale)
{
    // A red opaque square on a transparent field; the model paints green.
    QImage source(60, 40, QImage::Format_RGBA8888);
    source.fill(Qt::transparent);
    for (int y = 10; y < 30; ++y) {
        for (int x = 20; x < 45; ++x)
            source.setPixelColor(x, y, Qt::red);
    }
    const float green[] = {0.0f, 1.0f, 0.0f};
    const ImageEnhancer enhancer(522, 64, [&](const cv::Mat &) {
        const int sizes[] = {1, 3, 2088, 2088};
        cv::Mat output(4, sizes, CV_32F);
        for (int c = 0; c < 3; ++c)
            cv::Mat(2088, 2088, CV_32F, output.data + size_t(c) * output.step[1]) = green[c];
        return output;
    });
    const QImage result = enhancer.enhance(source, {}, {});
    ASSERT_EQ(result.size(), QSize(240, 160));
    const QRect square(80, 40, 100, 80); // the square, enlarged
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 240; ++x) {
            // fromRgba keeps the alpha value, which the QColor constructor taking a QRgb would
            // replace with full opacity.
            const QColor pixel = QColor::fromRgba(result.pixel(x, y));
            // Resampling softens the square's edge, so the strict rules leave a band around it:
            // pure green from 5 pixels inside, full transparency from more than 3 pixels outside.
            const bool interior = square.adjusted(5, 5, -5, -5).contains(x, y);
            const bool outside = !square.adjusted(-3, -3, 3, 3).contains(x, y);
            if (interior) {
                ASSERT_EQ(pixel, QColor(Qt::green)) << x << ',' << y;
            } else if (outside) {
                ASSERT_EQ(pixel.alpha(), 0) << x << ',' << y;
            } else {
                // Within the band, full green and a fully opaque pixel without red must occur
                // together. A half-transparent pixel may therefore not show the model's full
                // colour.
                ASSERT_EQ(pixel.green() == 255, pixel.alpha() == 255 && pixel.red() == 0) << x << ',' << y;
            }
            // The model's colour must also stay 3 pixels clear of the edge on the inside. Between
            // 3 and 5 pixels in, either colour is accepted.
            if (!square.adjusted(3, 3, -3, -3).contains(x, y)) {
                ASSERT_EQ(pixel.green(), 0) << "the model reaches the edge at " << x << ',' << y;
            }
        }
    }
}

TEST(ImageEnhancer, KeepsTheSourceColorSpace)
{
    QImage photo = noise(30, 20);
    photo.setColorSpace(QColorSpace::DisplayP3);
    const ImageEnhancer enhancer(522, 64, constant(0.5f));
    EXPECT_EQ(enhancer.enhance(photo, {}, {}).colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    // This image has no colour space of its own, so the result is expected to be tagged sRGB.
    QImage grey(30, 20, QImage::Format_Grayscale8);
    grey.fill(90);
    EXPECT_EQ(enhancer.enhance(grey, {}, {}).colorSpace(), QColorSpace(QColorSpace::SRgb));
}

TEST(ImageEnhancer, CancellationStopsBeforeTheNextTile)
{
    CancellationToken token;
    int predictions = 0;
    const ImageEnhancer enhancer(522, 64, [&](const cv::Mat &tile) {
        // The token is cancelled while the second tile is running. That tile is neither reported
        // as done nor followed by a third, so the token has to be checked between a run and its
        // progress report.
        if (++predictions == 2)
            token.cancel();
        return constant(0.5f)(tile);
    });
    Progress progress;
    EXPECT_THROW(enhancer.enhance(noise(1000, 1000), [&](int done, int total) { progress.emplace_back(done, total); },
                                  token),
                 CancelledError);
    EXPECT_EQ(predictions, 2);
    EXPECT_EQ(progress, (Progress{{0, 9}, {1, 9}}));
}

TEST(ImageEnhancer, AnArrayThatCannotBeAllocatedIsARenderFailure)
{
    // The return type must be spelled out, because a lambda that only throws would be deduced to
    // return void. Running out of memory has to surface as RenderError, not as a fault of the
    // model.
    const ImageEnhancer enhancer(522, 64, [](const cv::Mat &) -> cv::Mat { throw std::bad_alloc(); });
    EXPECT_THROW(enhancer.enhance(noise(10, 10), {}, {}), RenderError);
}

} // namespace
