/*
 * Measures palette PNG encoding: each input is decoded to packed RGBA, passed to
 * png_encode_quantized, and the resulting PNG is decoded again to count the colours it really
 * holds. Only the encoder call is timed, so decoding, counting and file access stay out of the ms
 * column. Rows go to standard output and the totals and errors to standard error, which keeps the
 * table parseable. A file that fails is counted and skipped without ending the run.
 */
#include "BenchCommand.h"
#include "PngBenchFiles.h"

#include "native/png/PngBridge.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <vips/vips8>

#include <cstdio>
#include <unordered_set>

namespace {

// The image as 8-bit sRGB with alpha, 4 bytes a pixel, rows packed.
vips::VImage rgba8(const QString &path)
{
    // Sequential access lets vips stream the file from top to bottom, which suits the single pass
    // that write_to_memory makes over the result.
    vips::VImage image = vips::VImage::new_from_file(path.toUtf8().constData(),
                                                     vips::VImage::option()->set("access", "sequential"));
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!image.has_alpha())
        image = image.bandjoin_const({255});
    return image.cast(VIPS_FORMAT_UCHAR);
}

// Distinct RGBA values in an encoded PNG. Alpha is part of the key, so one RGB value at two
// opacities counts twice.
size_t colourCount(const unsigned char *png, uint64_t length)
{
    vips::VImage image = vips::VImage::new_from_buffer(png, length, "");
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!image.has_alpha())
        image = image.bandjoin_const({255});
    size_t size = 0;
    auto *pixels = static_cast<uint8_t *>(image.cast(VIPS_FORMAT_UCHAR).write_to_memory(&size));
    std::unordered_set<uint32_t> colours;
    // Packs a pixel into one integer with red highest: 255, 0, 0, 255 becomes 0xFF0000FF.
    for (size_t i = 0; i + 3 < size; i += 4)
        colours.insert(uint32_t(pixels[i]) << 24 | uint32_t(pixels[i + 1]) << 16 | uint32_t(pixels[i + 2]) << 8
                       | pixels[i + 3]);
    g_free(pixels);
    return colours.size();
}

int quantize(const QStringList &arguments)
{
    int colours = 256;
    bool dither = false;
    QStringList paths;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--colors") && i + 1 < arguments.size())
            colours = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--dither"))
            dither = true;
        else
            paths << argument;
    }
    // Text that is not a number reaches this check as 0, since toInt returns 0 on failure, and is
    // refused by the lower bound.
    if (paths.isEmpty() || colours < 2 || colours > 256) {
        std::fprintf(stderr, "quantize: give --colors 2-256 and at least one PATH\n");
        return 2;
    }
    std::printf("file\tin_bytes\tout_bytes\tcolors\tms\n");
    int failures = 0;
    qint64 totalIn = 0, totalOut = 0, totalMs = 0;
    for (const QString &path : pngBenchFiles(paths)) {
        try {
            const vips::VImage image = rgba8(path);
            size_t size = 0;
            // vips evaluates lazily, so this call does the actual decoding; it has to come before
            // the timer starts. The buffer belongs to the caller and is released with g_free.
            auto *pixels = static_cast<unsigned char *>(image.write_to_memory(&size));
            unsigned char *output = nullptr;
            uint64_t outputLength = 0;
            QElapsedTimer timer;
            timer.start();
            // The stride is width * 4 because the rows are packed: 100 pixels take 400 bytes.
            const int ok = png_encode_quantized(pixels, uint64_t(image.width()), uint64_t(image.height()),
                                                uint64_t(image.width()) * 4, colours, dither ? 1 : 0, nullptr, 0,
                                                &output, &outputLength);
            const qint64 ms = timer.elapsed();
            g_free(pixels);
            if (!ok) {
                std::fprintf(stderr, "quantize: failed on %s\n", qPrintable(path));
                ++failures;
                continue;
            }
            const size_t outputColours = colourCount(output, outputLength);
            png_buffer_free(output, outputLength);
            const qint64 inBytes = QFileInfo(path).size();
            totalIn += inBytes;
            totalOut += qint64(outputLength);
            totalMs += ms;
            std::printf("%s\t%lld\t%llu\t%zu\t%lld\n", qPrintable(path), static_cast<long long>(inBytes),
                        static_cast<unsigned long long>(outputLength), outputColours, static_cast<long long>(ms));
            std::fflush(stdout);
        } catch (const vips::VError &error) {
            std::fprintf(stderr, "quantize: %s: %s\n", qPrintable(path), error.what());
            ++failures;
        }
    }
    std::fprintf(stderr, "total\t%lld\t%lld\t%lld\n", static_cast<long long>(totalIn),
                 static_cast<long long>(totalOut), static_cast<long long>(totalMs));
    return failures == 0 ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("quantize", "--colors N [--dither] PATH...", quantize);
