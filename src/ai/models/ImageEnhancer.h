#pragma once

#include <QSize>

// Enlarges an image up to four times with the enhance component.
class ImageEnhancer
{
public:
    // The enhanced size of a width × height input: at most four times each
    // side, within 40 million pixels and 32768 pixels a side, each side at
    // least 1. A side that is not positive comes back unchanged.
    static QSize outputSize(int width, int height);
};
