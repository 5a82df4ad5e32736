// ostrani-model-check GRAPHS_FOLDER SUBJECT_MODEL PHOTO...
//
// Loads each prepared model with OpenCV's dnn module alone and checks what it
// gives on the central 512 x 512 (at most) of real photos (python3-skimage's):
// - enhance: each photo downscaled x4 (antialiased bicubic) and enhanced back
//   beats the bicubic upscale in PSNR on average over the photos, and on the
//   first photo the graph without the memory rewrites gives the same output
//   within 1e-4 per element;
// - subject: the detector's mask covers part of the first photo (a person),
//   none of a flat image;
// - erase: a rectangle painted on the first photo is filled from its
//   surroundings, no pixel outside it changes.
// Prints one row per figure, "check<TAB>value<TAB>bar<TAB>result", and exits
// 1 when a bar is missed, 77 when a photo is missing.

#include <QFileInfo>
#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

bool allPassed = true;

void row(const char *check, double value, const char *bar, bool passed)
{
    std::printf("%s\t%.6g\t%s\t%s\n", check, value, bar, passed ? "ok" : "MISSED");
    std::fflush(stdout);
    allPassed = allPassed && passed;
}

cv::Mat rgbOf(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()), size_t(rgb.bytesPerLine()))
        .clone();
}

struct Forward
{
    cv::Mat output;
    double milliseconds = 0;
};

Forward run(const std::string &model, const std::vector<std::pair<std::string, cv::Mat>> &inputs)
{
    cv::dnn::Net net = cv::dnn::readNetFromONNX(model);
    for (const auto &[name, blob] : inputs)
        net.setInput(blob, name);
    const auto start = std::chrono::steady_clock::now();
    Forward forward;
    forward.output = net.forward("output").clone();
    forward.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return forward;
}

// Channel `c` of an NCHW float blob as an H x W matrix (a view).
cv::Mat plane(const cv::Mat &blob, int c)
{
    return cv::Mat(blob.size[2], blob.size[3], CV_32F, const_cast<uchar *>(blob.ptr(0, c)));
}

// The top-left `size` of a [1,3,H,W] blob in [0, 1] as 8-bit RGB.
cv::Mat rgbFromBlob(const cv::Mat &blob, cv::Size size)
{
    std::vector<cv::Mat> channels;
    for (int c = 0; c < 3; ++c) {
        cv::Mat bytes;
        plane(blob, c)(cv::Rect(cv::Point(), size)).convertTo(bytes, CV_8U, 255.0);
        channels.push_back(bytes);
    }
    cv::Mat rgb;
    cv::merge(channels, rgb);
    return rgb;
}

// Keys' cubic (a = -0.5), the kernel of bicubic resampling.
double cubic(double x)
{
    x = std::abs(x);
    if (x < 1)
        return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2)
        return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// A bicubic reduction by an integer factor with the kernel widened by the
// factor (antialiased, as image editors and super-resolution training sets
// downscale); OpenCV's INTER_CUBIC samples without widening and aliases.
cv::Mat downscaleBicubic(const cv::Mat &rgb, int factor)
{
    cv::Mat source;
    rgb.convertTo(source, CV_32FC3);
    const auto pass = [factor](const cv::Mat &in) { // reduces the columns of `in`
        const int width = in.cols / factor;
        cv::Mat out(in.rows, width, CV_32FC3);
        for (int x = 0; x < width; ++x) {
            const double centre = (x + 0.5) * factor - 0.5;
            double total = 0;
            cv::Mat sum = cv::Mat::zeros(in.rows, 1, CV_32FC3);
            for (int i = int(std::floor(centre - 2 * factor)); i <= int(std::ceil(centre + 2 * factor)); ++i) {
                const double weight = cubic((i - centre) / factor);
                if (weight == 0)
                    continue;
                sum += in.col(std::clamp(i, 0, in.cols - 1)) * weight;
                total += weight;
            }
            cv::Mat(sum / total).copyTo(out.col(x));
        }
        return out;
    };
    const cv::Mat reduced = pass(pass(source).t()).t();
    cv::Mat bytes;
    reduced.convertTo(bytes, CV_8UC3);
    return bytes;
}

cv::Mat enhanceInputOf(const cv::Mat &small)
{
    constexpr int tile = 522;
    cv::Mat padded;
    cv::copyMakeBorder(small, padded, 0, tile - small.rows, 0, tile - small.cols, cv::BORDER_REPLICATE);
    return cv::dnn::blobFromImage(padded, 1.0 / 255.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
}

// The PSNR gain of the enhancer over a bicubic upscale of `photo` reduced x4.
double checkEnhance(const std::string &graphs, const std::string &name, const cv::Mat &photo)
{
    constexpr int scale = 4;
    const cv::Mat small = downscaleBicubic(photo, scale);
    const Forward enhanced = run(graphs + "/enhance.onnx", {{"image", enhanceInputOf(small)}});
    cv::Mat bicubic;
    cv::resize(small, bicubic, photo.size(), 0, 0, cv::INTER_CUBIC);
    const double enhancedPsnr = cv::PSNR(rgbFromBlob(enhanced.output, photo.size()), photo);
    const double bicubicPsnr = cv::PSNR(bicubic, photo);
    row(("enhance_bicubic_psnr_db " + name).c_str(), bicubicPsnr, "reference", true);
    row(("enhance_psnr_db " + name).c_str(), enhancedPsnr, "information", true);
    row(("enhance_forward_ms " + name).c_str(), enhanced.milliseconds, "information", true);
    return enhancedPsnr - bicubicPsnr;
}

// The graph without the memory rewrites gives the same output.
void checkRewrites(const std::string &graphs, const cv::Mat &photo)
{
    const cv::Mat blob = enhanceInputOf(downscaleBicubic(photo, 4));
    const Forward rewritten = run(graphs + "/enhance.onnx", {{"image", blob}});
    const Forward original = run(graphs + "/enhance-original.onnx", {{"image", blob}});
    row("enhance_original_forward_ms", original.milliseconds, "information", true);
    const bool sameShape = original.output.dims == 4 && rewritten.output.dims == 4
        && std::equal(original.output.size.p, original.output.size.p + 4, rewritten.output.size.p);
    const double difference = sameShape ? cv::norm(original.output, rewritten.output, cv::NORM_INF) : 1e9;
    row("enhance_rewrite_max_difference", difference, "<= 1e-4", difference <= 1e-4);
}

double subjectCoverage(const std::string &model, const cv::Mat &photo)
{
    constexpr int side = 1024;
    cv::Mat resized;
    cv::resize(photo, resized, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    const cv::Mat blob =
        cv::dnn::blobFromImage(resized, 1.0 / 256.0, cv::Size(), cv::Scalar(128, 128, 128), false, false, CV_32F);
    const Forward forward = run(model, {{"input", blob}});
    cv::Mat mask;
    cv::resize(plane(forward.output, 0), mask, photo.size(), 0, 0, cv::INTER_LINEAR);
    return 100.0 * cv::countNonZero(mask >= 128.0 / 255.0) / double(mask.total());
}

void checkSubject(const std::string &model, const cv::Mat &photo)
{
    const double coverage = subjectCoverage(model, photo);
    row("subject_coverage_pct_photo", coverage, "20 to 90", coverage >= 20 && coverage <= 90);
    const cv::Mat flat(photo.size(), CV_8UC3, cv::Scalar(205, 190, 170));
    const double flatCoverage = subjectCoverage(model, flat);
    row("subject_coverage_pct_flat", flatCoverage, "< 0.5", flatCoverage < 0.5);
}

void checkErase(const std::string &graphs, const cv::Mat &photo)
{
    constexpr int side = 2048;
    cv::Mat large;
    cv::resize(photo, large, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    const cv::Rect painted(1400, 200, 360, 240); // the background right of the helmet
    cv::Mat original = large.clone();
    cv::rectangle(large, painted, cv::Scalar(255, 0, 0), cv::FILLED);
    const cv::Mat image = cv::dnn::blobFromImage(large, 1.0 / 255.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
    cv::Mat maskPlane = cv::Mat::zeros(side, side, CV_8U);
    maskPlane(painted).setTo(1);
    const cv::Mat mask = cv::dnn::blobFromImage(maskPlane, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);

    const Forward forward = run(graphs + "/erase.onnx", {{"image", image}, {"mask", mask}});
    row("erase_forward_ms", forward.milliseconds, "information", true);
    double changedOutside = 0;
    for (int c = 0; c < 3; ++c) {
        cv::Mat difference = cv::abs(plane(forward.output, c) - plane(image, c));
        difference(painted).setTo(0);
        changedOutside = std::max(changedOutside, cv::norm(difference, cv::NORM_INF));
    }
    row("erase_max_change_outside", changedOutside, "0", changedOutside == 0);

    // The fill takes the colour of the surroundings: its mean is far from the
    // paint and near the mean of the ring around the rectangle.
    const cv::Mat result = rgbFromBlob(forward.output, cv::Size(side, side));
    const cv::Scalar filled = cv::mean(result(painted));
    cv::Mat ring = cv::Mat::zeros(side, side, CV_8U);
    ring(cv::Rect(painted.x - 24, painted.y - 24, painted.width + 48, painted.height + 48)).setTo(255);
    ring(painted).setTo(0);
    const cv::Scalar around = cv::mean(original, ring);
    const double fromPaint = cv::norm(filled - cv::Scalar(255, 0, 0));
    const double fromSurroundings = cv::norm(filled - around);
    row("erase_fill_distance_from_paint", fromPaint, "> 150", fromPaint > 150);
    row("erase_fill_distance_from_surroundings", fromSurroundings, "< 40", fromSurroundings < 40);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: ostrani-model-check GRAPHS_FOLDER SUBJECT_MODEL PHOTO...\n");
        return 2;
    }
    const std::string graphs = argv[1], subject = argv[2];
    std::vector<std::pair<std::string, cv::Mat>> photos;
    for (int i = 3; i < argc; ++i) {
        const QImage photo(QString::fromLocal8Bit(argv[i]));
        if (photo.isNull() || photo.width() < 64 || photo.height() < 64) {
            std::fprintf(stderr, "ostrani-model-check: no photo at %s (scripts/fetch-bench-images)\n", argv[i]);
            return 77;
        }
        const cv::Mat rgb = rgbOf(photo);
        // Sides that divide by the scale, as the tile fits 130 x 130 inputs.
        const int width = std::min(rgb.cols, 512) / 4 * 4, height = std::min(rgb.rows, 512) / 4 * 4;
        const cv::Rect centre((rgb.cols - width) / 2, (rgb.rows - height) / 2, width, height);
        photos.emplace_back(QFileInfo(QString::fromLocal8Bit(argv[i])).completeBaseName().toStdString(),
                            rgb(centre).clone());
    }
    std::printf("check\tvalue\tbar\tresult\n");
    double gain = 0;
    for (const auto &[name, photo] : photos)
        gain += checkEnhance(graphs, name, photo);
    gain /= double(photos.size());
    row("enhance_mean_psnr_gain_over_bicubic_db", gain, "> 0", gain > 0);
    const cv::Mat &first = photos.front().second;
    checkRewrites(graphs, first);
    checkSubject(subject, first);
    checkErase(graphs, first);
    return allPassed ? 0 : 1;
}
