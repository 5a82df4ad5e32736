/*
 * Turns a TestImageSpec into pixels, then into encoded bytes or a file. The pixels are computed
 * from coordinates alone, so equal specs give equal patterns. Metadata is attached last, after the
 * steps that replace the image.
 */
#include "support/TestImages.h"

#include <QFile>

#include <gtest/gtest.h>

namespace TestImages {

QByteArray srgbProfile()
{
    VipsBlob *blob = nullptr;
    if (vips_profile_load("srgb", &blob, nullptr) != 0 || !blob)
        return {};
    size_t length = 0;
    const void *data = vips_blob_get(blob, &length);
    // The bytes are copied because the blob is released on the next line.
    QByteArray bytes(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

vips::VImage pattern(const TestImageSpec &spec)
{
    using vips::VImage;
    // x and y ramps plus a deterministic texture from a sine of both.
    VImage xy = VImage::xyz(spec.width, spec.height);
    VImage x = xy.extract_band(0);
    VImage y = xy.extract_band(1);
    // Dividing by the last index makes the ramp end at 255; the minimum of 1 avoids dividing by
    // zero for a one-pixel side.
    const double w = std::max(1, spec.width - 1);
    const double h = std::max(1, spec.height - 1);
    VImage red = x * (255.0 / w);
    VImage green = y * (255.0 / h);
    // The sine plus one lies in 0 to 2, so the texture lies in 0 to 80 and blue peaks near 233,
    // below the 8-bit limit.
    VImage texture = ((x * 0.9 + y * 0.7).sin() + 1.0) * 40.0;
    VImage blue = (red * 0.3 + green * 0.3 + texture);
    VImage image = red.bandjoin(green).bandjoin(blue);
    if (spec.grey)
        image = (red * 0.5 + green * 0.3 + texture * 0.5);
    if (spec.alpha) {
        VImage alpha = (x + y) * (255.0 / (w + h));
        image = image.bandjoin(alpha);
    }
    image = image.cast(VIPS_FORMAT_UCHAR);
    image = image.copy(VImage::option()->set(
        "interpretation", spec.grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    if (spec.sixteenBit) {
        // 257 spreads 8 bits over the full 16: 255 becomes 65535. The arithmetic widens the
        // format, hence the second cast.
        image = (image.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT);
        image = image.copy(VImage::option()->set(
            "interpretation", spec.grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16));
    }
    // Metadata must be set on an image nobody else shares, and this makes a private one in memory.
    image = image.copy_memory();
    if (spec.orientation > 0)
        image.set(VIPS_META_ORIENTATION, spec.orientation);
    if (spec.iccProfile) {
        const QByteArray icc = srgbProfile();
        vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, icc.constData(), size_t(icc.size()));
    }
    return image;
}

QByteArray encode(const TestImageSpec &spec)
{
    vips::VImage image = pattern(spec);
    const QByteArray suffix = "." + spec.format.toLatin1();
    vips::VOption *options = vips::VImage::option();
    // Q goes only to these formats, since a saver without that option would reject it.
    if (spec.format == QLatin1String("jpg") || spec.format == QLatin1String("webp")
        || spec.format == QLatin1String("heic"))
        options->set("Q", spec.quality);
    void *buffer = nullptr;
    size_t length = 0;
    try {
        image.write_to_buffer(suffix.constData(), &buffer, &length, options);
    } catch (const vips::VError &error) {
        ADD_FAILURE() << "cannot encode test image as " << suffix.constData() << ": " << error.what();
        return {};
    }
    QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
    // libvips allocated the buffer with GLib, so it is freed with g_free once copied.
    g_free(buffer);
    return bytes;
}

void write(const QString &path, const TestImageSpec &spec)
{
    QByteArray bytes;
    if (spec.format == QLatin1String("v")) {
        // Here libvips picks the saver from the path, so the path itself must end in ".v".
        pattern(spec).write_to_file(path.toLocal8Bit().constData());
        return;
    }
    bytes = encode(spec);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace TestImages
