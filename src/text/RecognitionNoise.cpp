/*
 * Judges a line by its confidence, then its length, then the share of its words that look real.
 * isNoise() asks isWordLike() about the words only when the two cheaper tests have not already
 * settled the line.
 */
#include "text/RecognitionNoise.h"

#include "text/TextBlockLayout.h"

namespace RecognitionNoise {

namespace {

constexpr double wordConfidence = 60.0;
constexpr double lineConfidence = 50.0;
constexpr int shortLineCharacters = 2;
constexpr double shortLineConfidence = 80.0;

bool isJoiner(QChar c)
{
    return QStringView(u"'’-.,:/").contains(c);
}

} // namespace

bool isWordLike(const RecognizedWord &word)
{
    if (word.confidence < wordConfidence)
        return false;
    qsizetype first = 0, last = word.text.size();
    while (first < last && !word.text[first].isLetterOrNumber())
        ++first;
    while (last > first && !word.text[last - 1].isLetterOrNumber())
        --last;
    const QStringView core = QStringView(word.text).mid(first, last - first);
    if (core.isEmpty())
        return false;
    bool digits = true;
    for (const QChar c : core) {
        if (!c.isLetterOrNumber() && !isJoiner(c))
            return false;
        digits = digits && (c.isDigit() || isJoiner(c));
    }
    // A lone Latin letter fails here, while "7" passes as digits.
    return core.size() >= 2 || digits || TextBlockLayout::containsCJK(core.toString());
}

bool isNoise(const RecognizedLine &line)
{
    if (line.words.empty() || line.confidence < lineConfidence)
        return true;
    // Spaces do not count, so "a b" is still a line of two characters.
    if (QString(line.text).remove(QLatin1Char(' ')).size() <= shortLineCharacters
        && line.confidence < shortLineConfidence)
        return true;
    qsizetype wordLike = 0;
    for (const RecognizedWord &word : line.words)
        wordLike += isWordLike(word);
    // Doubling avoids a rounded half: of three words, one word-like gives 2 < 3 and is noise.
    // Exactly half is kept.
    return 2 * wordLike < qsizetype(line.words.size());
}

} // namespace RecognitionNoise
