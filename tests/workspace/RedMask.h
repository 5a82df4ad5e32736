#pragma once

#include <QImage>

// The image with the painted area of `mask` (same size) turned red: each
// pixel is mixed towards opaque red by its mask value.
inline QImage paintMaskRed(const QImage &image, const QImage &mask)
{
    QImage result = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < result.height(); ++y) {
        const uchar *coverage = mask.constScanLine(y);
        uchar *pixel = result.scanLine(y);
        for (int x = 0; x < result.width(); ++x, pixel += 4) {
            const int amount = coverage[x];
            pixel[0] = uchar((pixel[0] * (255 - amount) + 255 * amount) / 255);
            pixel[1] = uchar(pixel[1] * (255 - amount) / 255);
            pixel[2] = uchar(pixel[2] * (255 - amount) / 255);
            pixel[3] = uchar((pixel[3] * (255 - amount) + 255 * amount) / 255);
        }
    }
    return result;
}
