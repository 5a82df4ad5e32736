#pragma once

#include <QImage>
#include <QUrl>

// One decoded image of a file, as the loader and the SVG reader return it:
// the file's URL, the pixels with orientation applied, and how many images
// the file holds. (The opened-image record that can also carry an annotation
// presentation is built from it by its owners.)
struct DecodedImage
{
    QUrl url;
    QImage image;
    int imageCount = 1;
};
