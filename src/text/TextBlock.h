#pragma once

#include <QRectF>
#include <QString>

#include <optional>

// A colour of three channels in 0…1 (an 8-bit sample divided by 255).
struct RGBColor
{
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(const RGBColor &, const RGBColor &) = default;
};

// One recognised block of text: its joined text, its rectangle and mean line
// height as fractions of the image (origin top-left), its line count, the
// colours sampled around and inside it, and its translation once made.
struct TextBlock
{
    QString text;
    QRectF rect;
    double lineHeight = 0;
    int lineCount = 0;
    RGBColor background{1, 1, 1};
    RGBColor foreground{0, 0, 0};
    std::optional<QString> translation;

    friend bool operator==(const TextBlock &, const TextBlock &) = default;
};
