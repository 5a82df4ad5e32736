/*
 * Keeps the two typed sides of a resize as text and converts between that text, pixel counts and
 * percentages. Typed text enters through enterWidth or enterHeight, which turn a usable percentage
 * into pixels and pass it to setWidth or setHeight, where the locked side is derived. Bad text is
 * stored too, so validSize decides whether the pair is usable, and preset and isEnlarging build on
 * its answer.
 */
#include "model/values/ResizeOptions.h"

#include <cmath>
#include <limits>

namespace {

// Rounded half away from zero, at least 1.
int roundedAtLeastOne(double value)
{
    const double rounded = std::round(value);
    // Written as a negation so that NaN, such as 0.0 / 0 from an empty original, also gives 1.
    if (!(rounded >= 1))
        return 1;
    if (rounded >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(rounded);
}

bool inSideRange(const std::optional<std::int64_t> &value)
{
    return value && *value >= 1 && *value <= ResizeOptions::maximumSide;
}

QString percentText(const QString &stored, int side)
{
    if (stored.endsWith(QLatin1Char('%')))
        return stored.chopped(1);
    // Pixels are shown as a whole percentage: 960 of 1920 gives 50. Text that does not parse is
    // shown unchanged.
    if (const std::optional<std::int64_t> pixels = ResizeOptions::parseDimension(stored))
        return QString::number(std::llround(double(*pixels) / side * 100));
    return stored;
}

} // namespace

ResizeOptions ResizeOptions::forOriginal(const PixelSize &size)
{
    return {size, QString::number(size.width), QString::number(size.height), true, ResizeUnit::pixels};
}

std::optional<std::int64_t> ResizeOptions::parseDimension(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : text) {
        int digit = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - u'0';
        else if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19)
            digit = c.unicode() - 0xFF10;
        else
            return std::nullopt;
        // Tested before multiplying, because signed overflow is undefined.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<PixelSize> ResizeOptions::validSize() const
{
    const std::optional<std::int64_t> w = parseDimension(width);
    const std::optional<std::int64_t> h = parseDimension(height);
    // The range checks come first, so the divisor is at least 1. With height 3052 the quotient is
    // 32765, which refuses width 32768; height 3051 allows it.
    if (!inSideRange(w) || !inSideRange(h) || *w > pixelBudget / *h)
        return std::nullopt;
    return PixelSize{int(*w), int(*h)};
}

// For a 1920 × 1080 original, width 1000 gives 562.5 and so height 563. Text out of range leaves
// the height as it was. The derived height is not range-checked here; validSize does that.
void ResizeOptions::setWidth(const QString &text)
{
    width = text;
    const std::optional<std::int64_t> w = parseDimension(text);
    if (locksRatio && inSideRange(w))
        height = QString::number(roundedAtLeastOne(double(*w) * original.height / original.width));
}

void ResizeOptions::setHeight(const QString &text)
{
    height = text;
    const std::optional<std::int64_t> h = parseDimension(text);
    if (locksRatio && inSideRange(h))
        width = QString::number(roundedAtLeastOne(double(*h) * original.width / original.height));
}

std::optional<int> ResizeOptions::pixels(const QString &percent, int side)
{
    const std::optional<std::int64_t> p = parseDimension(percent);
    if (!p || *p < 1 || *p > maximumPercent)
        return std::nullopt;
    // 50 percent of 1081 is 540.5, stored as 541; 1 percent of 30 is 0.3, raised to 1.
    return roundedAtLeastOne(double(side) * double(*p) / 100);
}

QString ResizeOptions::displayedWidth() const
{
    return unit == ResizeUnit::pixels ? width : percentText(width, original.width);
}

QString ResizeOptions::displayedHeight() const
{
    return unit == ResizeUnit::pixels ? height : percentText(height, original.height);
}

void ResizeOptions::enterWidth(const QString &text)
{
    if (unit == ResizeUnit::pixels)
        return setWidth(text);
    // Only the pixel count is kept, so a small side may read back differently: 1 percent of 30
    // becomes 1 pixel, displayed as 3.
    if (const std::optional<int> n = pixels(text, original.width))
        setWidth(QString::number(*n));
    else
        width = text + QLatin1Char('%');
}

void ResizeOptions::enterHeight(const QString &text)
{
    if (unit == ResizeUnit::pixels)
        return setHeight(text);
    if (const std::optional<int> n = pixels(text, original.height))
        setHeight(QString::number(*n));
    else
        height = text + QLatin1Char('%');
}

QList<ResizePreset> ResizeOptions::resizePresets() const
{
    QList<ResizePreset> presets{ResizePreset::originalSize()};
    const int longer = std::max(original.width, original.height);
    for (const int length : longestEdgeLengths) {
        // Strictly shorter, so a 1920-pixel side is offered 1280, 1080 and 800, but not 1920.
        if (length < longer)
            presets.append(ResizePreset::longestEdge(length));
    }
    presets.append(ResizePreset::custom());
    return presets;
}

// A 4000 × 3000 original at 1920 has scale 0.48 and becomes 1920 × 1440.
PixelSize ResizeOptions::size(int longestEdge) const
{
    const double scale = double(longestEdge) / std::max(original.width, original.height);
    return {roundedAtLeastOne(scale * original.width), roundedAtLeastOne(scale * original.height)};
}

ResizePreset ResizeOptions::preset() const
{
    const std::optional<PixelSize> valid = validSize();
    if (!valid)
        return ResizePreset::custom();
    // Tested before the lengths, so an unchanged 1920 × 1080 image reports the original preset,
    // not the 1920 one.
    if (*valid == original)
        return ResizePreset::originalSize();
    for (const int length : longestEdgeLengths) {
        if (*valid == size(length))
            return ResizePreset::longestEdge(length);
    }
    return ResizePreset::custom();
}

void ResizeOptions::applyPreset(const ResizePreset &chosen)
{
    if (chosen.kind == ResizePreset::Kind::custom)
        return;
    const PixelSize target = chosen.kind == ResizePreset::Kind::original ? original : size(chosen.length);
    locksRatio = true;
    // Both sides are written directly; going through setWidth would derive the height again from
    // the rounded width.
    width = QString::number(target.width);
    height = QString::number(target.height);
}

bool ResizeOptions::isEnlarging() const
{
    const std::optional<PixelSize> valid = validSize();
    return valid && (valid->width > original.width || valid->height > original.height);
}
