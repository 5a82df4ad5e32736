#pragma once

#include "text/RecognizedText.h"

// Tells a recognised line from the marks that textured photos (gravel,
// foliage, fabric) make the engine read. Such lines are made of symbols,
// single letters and fragments at low confidence; real text, small print
// included, is mostly words and numbers read with confidence.
namespace RecognitionNoise {

// Whether a word is read as a real word: read with at least 60 % confidence,
// and once stripped of the punctuation around it, letters and digits (with
// apostrophes, hyphens, dots, commas, colons or slashes between them) of at
// least two characters, or a number, or one CJK character.
bool isWordLike(const RecognizedWord &word);

// Whether a line is noise: fewer than half of its words are word-like, or
// its confidence is below 50 %, or it holds at most two characters read
// with less than 80 % confidence.
bool isNoise(const RecognizedLine &line);

} // namespace RecognitionNoise
