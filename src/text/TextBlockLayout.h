#pragma once

#include "text/TextBlock.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Turns the recognised lines of one image into paragraph-like blocks and
// answers the language questions asked before translating. Pure functions.
namespace TextBlockLayout {

// One recognised line: its untrimmed text and its box in pixels of the
// recognised image (origin top-left, y down).
struct Line
{
    QString text;
    QRectF rect;
};

// Groups the lines in reading order into blocks of neighbouring lines of
// similar size; the blocks are in creation order, uncoloured. An image size
// that is not positive gives no blocks.
std::vector<TextBlock> groupLinesIntoBlocks(const std::vector<Line> &lines, double imageWidth, double imageHeight);

// The blocks with their background and text colours sampled from image (the
// one they were recognised in); transparent areas sample as white.
std::vector<TextBlock> colourBlocks(std::vector<TextBlock> blocks, const QImage &image);

// The language to translate from and the ascending indices of the blocks to
// send; nothing when no block has a language other than the target's.
std::optional<std::pair<QString, std::vector<int>>> translationSource(const std::vector<TextBlock> &blocks,
                                                                      const QString &targetBaseCode);

// "zh-Hans" → "zh", "pt_BR" → "pt", "EN" → "en".
QString baseLanguageCode(const QString &identifier);

// The detected language of text ("de", "zh-Hans", "zh-Hant", ...), or
// nothing when the detector is unsure or finds none.
std::optional<QString> dominantLanguageOf(const QString &text);

// The trimmed texts joined: a hyphen before a lowercase start is dropped,
// CJK neighbours join without a blank, others with one blank.
QString joinLines(const QStringList &texts);

// Whether any character of text lies in the CJK ranges.
bool containsCJK(const QString &text);

// Whether the line a comes before b in reading order.
bool readingOrder(const Line &a, const Line &b);

// The per-channel median of samples; white when there are none.
RGBColor medianColour(const std::vector<RGBColor> &samples);

} // namespace TextBlockLayout
