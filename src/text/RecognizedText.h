#pragma once

#include <QRectF>
#include <QString>

#include <vector>

// One recognised word: its text, its box in pixels of the recognised image
// (origin top-left, y growing downwards) and the engine's confidence (0…100).
struct RecognizedWord
{
    QString text;
    QRectF rect;
    double confidence = 0;

    friend bool operator==(const RecognizedWord &, const RecognizedWord &) = default;
};

// One recognised line, in the engine's reading order, with its words.
struct RecognizedLine
{
    QString text;
    QRectF rect;
    double confidence = 0;
    std::vector<RecognizedWord> words;

    friend bool operator==(const RecognizedLine &, const RecognizedLine &) = default;
};

// The text of one image: its lines in recognition order.
struct RecognizedText
{
    std::vector<RecognizedLine> lines;

    // The lines' texts joined by one line feed, none at the end.
    QString plainText() const;

    friend bool operator==(const RecognizedText &, const RecognizedText &) = default;
};
