/*
 * Groups recognised lines into blocks, gives each block a background and a text colour, and
 * chooses the language to translate from. Grouping works in pixels but leaves each block's
 * rectangle and line height as fractions of the image, which lets colourBlocks() sample them on a
 * smaller copy. translationSource() then weighs the blocks' detected languages and answers with
 * indices into the list it was given, so that list must keep its order while the indices are in
 * use.
 */
#include "text/TextBlockLayout.h"

// The detector's header uses std::FILE without including it.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <unicode/uchar.h>

#include <QPainter>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <map>

namespace TextBlockLayout {

namespace {

QString trimmedOfBlanks(const QString &text)
{
    qsizetype start = 0, end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Splits into characters as a reader sees them: a letter with its combining marks, or a surrogate
// pair, is one entry.
QStringList graphemes(const QString &text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

QString firstGrapheme(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end < 0 ? text.size() : end);
}

QString lastGrapheme(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    return text.mid(start < 0 ? 0 : start);
}

// One code point is asked for its Unicode property, which also covers lowercase letters that have
// no uppercase form. A longer cluster is compared with its own case mappings; the second
// comparison turns away clusters without case, which equal both.
bool isLowercase(const QString &cluster)
{
    const QList<uint> scalars = cluster.toUcs4();
    if (scalars.size() == 1)
        return u_hasBinaryProperty(static_cast<UChar32>(scalars.front()), UCHAR_LOWERCASE);
    return cluster == cluster.toLower() && cluster != cluster.toUpper();
}

// The group must not be empty, since its size divides the summed heights.
TextBlock makeBlock(const std::vector<Line> &group, double imageWidth, double imageHeight)
{
    QRectF united;
    QStringList texts;
    double heights = 0;
    for (const Line &line : group) {
        united = united.isNull() ? line.rect : united.united(line.rect);
        texts.append(line.text);
        heights += line.rect.height();
    }
    TextBlock block;
    block.text = joinLines(texts);
    block.rect = QRectF(united.left() / imageWidth, united.top() / imageHeight, united.width() / imageWidth,
                        united.height() / imageHeight);
    block.lineHeight = heights / static_cast<double>(group.size()) / imageHeight;
    block.lineCount = static_cast<int>(group.size());
    return block;
}

// Height and gap are compared with the group's last line, but the horizontal position with the
// whole group, so a short last line does not narrow what the block accepts.
bool accepts(const std::vector<Line> &group, const Line &line)
{
    const QRectF &previous = group.back().rect;
    QRectF united = group.front().rect;
    for (const Line &member : group)
        united = united.united(member.rect);
    const QRectF &rect = line.rect;
    // The smaller height must be over 60 % of the larger: lines of 20 and 13 pixels can join, 20
    // and 10 cannot.
    const double smaller = std::min(rect.height(), previous.height());
    const double larger = std::max(rect.height(), previous.height());
    if (!(smaller / larger > 0.6))
        return false;
    // Negative when the lines overlap. With both heights at 20 pixels, the gap must lie between
    // -10 and 18.
    const double gap = rect.top() - previous.bottom();
    if (!(gap > -0.5 * previous.height() && gap < 0.9 * larger))
        return false;
    // The left edge is a second chance for short lines. Beside a wide group starting at 100, a
    // line from 90 to 102 overlaps by 2 pixels, short of the 3.6 needed, but its edge is 10 pixels
    // off and passes when the previous line is 20 high.
    const double overlap = std::min(rect.right(), united.right()) - std::max(rect.left(), united.left());
    return overlap > 0.3 * std::min(rect.width(), united.width())
        || std::abs(rect.left() - united.left()) < previous.height();
}

double luminance(const RGBColor &colour)
{
    return 0.2126 * colour.red + 0.7152 * colour.green + 0.0722 * colour.blue;
}

double distance(const RGBColor &a, const RGBColor &b)
{
    return std::hypot(a.red - b.red, a.green - b.green, a.blue - b.blue);
}

// Takes the background from a ring just outside the block and the foreground from the inner pixels
// that differ most from it. The background must be settled first, because the interior is sorted
// by distance from it.
TextBlock sampleBlockColours(TextBlock block, const QImage &bitmap)
{
    const int width = bitmap.width(), height = bitmap.height();
    // Clamping lets the ring of a block at the image's edge run outside the bitmap; those samples
    // repeat the edge pixels.
    const auto sample = [&](int column, int row) {
        column = std::clamp(column, 0, width - 1);
        row = std::clamp(row, 0, height - 1);
        const QRgb pixel = bitmap.pixel(column, row);
        return RGBColor{qRed(pixel) / 255.0, qGreen(pixel) / 255.0, qBlue(pixel) / 255.0};
    };
    // A fifth of a line height, at least one pixel: 0.05 of a 600-pixel bitmap is a line of 30 and
    // a margin of 6.
    const int margin = std::max(static_cast<int>(std::lround(block.lineHeight * height * 0.2)), 1);
    const int c0 = static_cast<int>(block.rect.left() * width), c1 = static_cast<int>(block.rect.right() * width);
    const int r0 = static_cast<int>(block.rect.top() * height), r1 = static_cast<int>(block.rect.bottom() * height);
    const int left = c0 - margin, right = c1 + margin, top = r0 - margin, bottom = r1 + margin;
    const int spanH = right - left, spanV = bottom - top;

    std::vector<RGBColor> border;
    // Long spans are thinned: 600 pixels step by 5 and give 121 columns. The threshold keeps the
    // divided step at 1 or more; a step of 0 would never end the loop.
    for (int column = left; column <= right; column += spanH > 119 ? spanH / 120 : 1) {
        border.push_back(sample(column, top));
        border.push_back(sample(column, bottom));
    }
    for (int row = top; row <= bottom; row += spanV > 59 ? spanV / 60 : 1) {
        border.push_back(sample(left, row));
        border.push_back(sample(right, row));
    }
    block.background = medianColour(border);

    std::vector<RGBColor> interior;
    for (int row = r0; row <= r1; row += spanV > 39 ? spanV / 40 : 1)
        for (int column = c0; column <= c1; column += spanH > 79 ? spanH / 80 : 1)
            interior.push_back(sample(column, row));
    std::stable_sort(interior.begin(), interior.end(), [&](const RGBColor &a, const RGBColor &b) {
        return distance(a, block.background) > distance(b, block.background);
    });
    // The mean of the furthest tenth stands for the text: 250 samples use 25, and fewer than ten
    // use just one. Averaging steadies it against single odd pixels.
    const size_t taken = interior.size() >= 10 ? interior.size() / 10 : std::min<size_t>(interior.size(), 1);
    RGBColor candidate;
    for (size_t i = 0; i < taken; ++i) {
        candidate.red += interior[i].red / taken;
        candidate.green += interior[i].green / taken;
        candidate.blue += interior[i].blue / taken;
    }
    const double backgroundLuminance = luminance(block.background);
    // Too little contrast means no usable text colour was found. A background luminance of 0.9
    // with a candidate of 0.7 differs by 0.2, so black is used instead.
    if (std::abs(luminance(candidate) - backgroundLuminance) < 0.35)
        block.foreground = backgroundLuminance > 0.5 ? RGBColor{0, 0, 0} : RGBColor{1, 1, 1};
    else
        block.foreground = candidate;
    return block;
}

} // namespace

bool readingOrder(const Line &a, const Line &b)
{
    // Tops within half the smaller height count as one row, read left to right. At 20 pixels high,
    // tops of 100 and 108 share a row, while 100 and 112 do not.
    if (std::abs(a.rect.top() - b.rect.top()) > 0.5 * std::min(a.rect.height(), b.rect.height()))
        return a.rect.top() < b.rect.top();
    return a.rect.left() < b.rect.left();
}

std::vector<TextBlock> groupLinesIntoBlocks(const std::vector<Line> &lines, double imageWidth, double imageHeight)
{
    // Both sizes divide in makeBlock(). The negated form refuses NaN as well as zero and negative
    // sizes.
    if (!(imageWidth > 0) || !(imageHeight > 0))
        return {};
    std::vector<Line> kept;
    // Heights must be positive because accepts() divides by the larger of two.
    for (const Line &line : lines)
        if (!trimmedOfBlanks(line.text).isEmpty() && line.rect.height() > 0)
            kept.push_back(line);
    std::stable_sort(kept.begin(), kept.end(), readingOrder);
    std::vector<std::vector<Line>> groups;
    for (const Line &line : kept) {
        // Searches from the newest group back, and older groups stay open. Side-by-side columns
        // can therefore each grow their own block although their lines arrive interleaved.
        auto accepting = std::find_if(groups.rbegin(), groups.rend(),
                                      [&](const std::vector<Line> &group) { return accepts(group, line); });
        if (accepting != groups.rend())
            accepting->push_back(line);
        else
            groups.push_back({line});
    }
    std::vector<TextBlock> blocks;
    for (const std::vector<Line> &group : groups)
        blocks.push_back(makeBlock(group, imageWidth, imageHeight));
    return blocks;
}

QString joinLines(const QStringList &texts)
{
    QString result;
    // The result's last character. Characters never reach back past the
    // start of the one before, so it follows from the last one and what is
    // appended, without reading the whole result again.
    QString last;
    for (const QString &untrimmed : texts) {
        const QString text = trimmedOfBlanks(untrimmed);
        // Blank texts before the first real one leave the result empty, so they add no leading
        // space.
        if (result.isEmpty()) {
            result = text;
            last = lastGrapheme(text);
            continue;
        }
        if (text.isEmpty())
            continue;
        const QString first = firstGrapheme(text);
        // A hyphen before a lowercase letter is taken as a word break: "trans-" and "lation" give
        // "translation". "Anglo-" and "Saxon" keep the hyphen and get a space.
        if (last == QLatin1String("-") && isLowercase(first)) {
            result.chop(1);
            result += text;
            // The remembered character was the hyphen just removed, so the result itself has to be
            // read here.
            last = lastGrapheme(result);
        } else if (containsCJK(last) || containsCJK(first)) {
            // CJK text on either side is enough to join without a space.
            result += text;
            last = lastGrapheme(last + text);
        } else {
            result += QLatin1Char(' ') + text;
            last = lastGrapheme(last + QLatin1Char(' ') + text);
        }
    }
    return result;
}

// Besides ideographs, the ranges take in kana, Hangul syllables, CJK punctuation and fullwidth
// forms, so a line ending in "。" counts.
bool containsCJK(const QString &text)
{
    const QList<uint> scalars = text.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint c) {
        return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF)
            || (c >= 0xFF00 && c <= 0xFFEF);
    });
}

RGBColor medianColour(const std::vector<RGBColor> &samples)
{
    if (samples.empty())
        return {1, 1, 1};
    // Each channel is sorted by itself, so the answer can be a colour that no sample has. An even
    // count takes the upper middle value: index 2 of four.
    const auto median = [&](double RGBColor::*channel) {
        std::vector<double> values;
        for (const RGBColor &colour : samples)
            values.push_back(colour.*channel);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(&RGBColor::red), median(&RGBColor::green), median(&RGBColor::blue)};
}

std::vector<TextBlock> colourBlocks(std::vector<TextBlock> blocks, const QImage &image)
{
    if (image.isNull())
        return blocks;
    // Only ever shrinks: 4096 × 2048 becomes 1024 × 512, and smaller images keep their size. Very
    // thin images are held at one pixel or more.
    const double scale = std::min(1024.0 / std::max(image.width(), image.height()), 1.0);
    const int width = std::max(static_cast<int>(image.width() * scale), 1);
    const int height = std::max(static_cast<int>(image.height() * scale), 1);
    QImage bitmap(width, height, QImage::Format_RGB32);
    // Transparent parts of the image are sampled as if they lay on white.
    bitmap.fill(Qt::white);
    {
        // The painter ends with this scope, before the bitmap's pixels are read.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, width, height), image);
    }
    for (TextBlock &block : blocks)
        block = sampleBlockColours(std::move(block), bitmap);
    return blocks;
}

QString baseLanguageCode(const QString &identifier)
{
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList pieces = identifier.split(separators, Qt::SkipEmptyParts);
    // "zh-Hans" and "zh_TW" both give "zh". An identifier with no piece at all comes back
    // lowercased.
    return (pieces.isEmpty() ? identifier : pieces.front()).toLower();
}

std::optional<QString> dominantLanguageOf(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    CLD2::Language languages[3];
    int percents[3];
    int textBytes = 0;
    bool reliable = false;
    // The detector fills in its three best guesses, so both arrays need three entries; only the
    // summary language is used. The literal true says that the text is plain, not HTML.
    const CLD2::Language language = CLD2::ExtDetectLanguageSummary(
        utf8.constData(), static_cast<int>(utf8.size()), true, languages, percents, &textBytes, &reliable);
    const QString code = QString::fromLatin1(CLD2::LanguageCode(language));
    // "un" is the detector's code for an unknown language.
    if (!reliable || code == QLatin1String("un") || code.isEmpty())
        return std::nullopt;
    if (code == QLatin1String("zh"))
        return QStringLiteral("zh-Hans");
    return code;
}

std::optional<std::pair<QString, std::vector<int>>> translationSource(const std::vector<TextBlock> &blocks,
                                                                      const QString &targetBaseCode)
{
    std::vector<std::optional<QString>> languages;
    std::map<QString, qsizetype> weights;
    for (const TextBlock &block : blocks) {
        std::optional<QString> language = dominantLanguageOf(block.text);
        // Weights count characters, not blocks: one paragraph of 200 outweighs five labels of 10.
        // Text already in the target language adds nothing, so blocks with no other detected
        // language end in no source.
        if (language && baseLanguageCode(*language) != targetBaseCode)
            weights[*language] += graphemes(block.text).size();
        // Undetermined blocks get an empty entry too, which keeps this list in step with blocks
        // for the indexing below.
        languages.push_back(std::move(language));
    }
    if (weights.empty())
        return std::nullopt;
    // Equal weights: the identifier that sorts first (the map's order).
    auto source = weights.begin();
    for (auto it = weights.begin(); it != weights.end(); ++it)
        if (it->second > source->second)
            source = it;
    std::vector<int> indices;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const bool sameLanguage = languages[i] && *languages[i] == source->first;
        // Text too short or mixed to detect goes along with the chosen source unless it is a
        // single character. With German chosen, an undetermined "OK" is included, while a block
        // detected as French is left out.
        const bool undetermined = !languages[i] && graphemes(blocks[i].text).size() >= 2;
        if (sameLanguage || undetermined)
            indices.push_back(static_cast<int>(i));
    }
    return std::make_pair(source->first, std::move(indices));
}

} // namespace TextBlockLayout
