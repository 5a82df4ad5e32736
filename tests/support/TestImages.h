#pragma once

#include <QByteArray>
#include <QString>

#include <vips/vips8>

// Test images written with libvips: a deterministic pattern (gradients with a
// little texture, so encoders have real work) in any size, format, channel
// layout, orientation and colour profile.
struct TestImageSpec
{
    int width = 64;
    int height = 48;
    // A libvips saver suffix: "png", "jpg", "webp", "tif", "heic", "gif", "v".
    QString format = QStringLiteral("png");
    bool alpha = false;
    bool grey = false;
    // 16 bits per channel (PNG and TIFF only).
    bool sixteenBit = false;
    // EXIF orientation 1-8; 0 writes none.
    int orientation = 0;
    // Embed libvips' built-in sRGB profile.
    bool iccProfile = false;
    // JPEG, WebP and HEIC quality.
    int quality = 90;
};

namespace TestImages {

// The pattern as a libvips image (uchar, or ushort bands for sixteenBit).
vips::VImage pattern(const TestImageSpec &spec);
// The encoded bytes.
QByteArray encode(const TestImageSpec &spec);
// Writes the encoded bytes to `path`; fails the calling test on error.
void write(const QString &path, const TestImageSpec &spec);
// Built-in sRGB ICC profile bytes.
QByteArray srgbProfile();

} // namespace TestImages
