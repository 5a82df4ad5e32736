#pragma once

#include <QString>

// The filmstrip's height is a whole number of thumbnail rows, 1 to 5: a row
// is 72 high, 4 lie between rows and 2 above and below, so n rows take
// n × 76 points. A resize drag follows the pointer (0 to 392) and settles on
// the nearest row height, or collapses the panel at 0.
namespace FilmstripHeight {

inline constexpr int fewestRows = 1;
inline constexpr int mostRows = 5;
inline constexpr double largestDragHeight = 392;

double forRows(int rows);

// The rows for a stored height: halves round away from zero, clamped to
// 1…5. A height of 0 or less has not been chosen and gives one row; so does
// a value the program never writes (not finite, or too large for a row
// count), which is read as not chosen either.
int rowsFor(double stored);

// The strip height a stored preference shows.
inline double displayed(double stored) { return forRows(rowsFor(stored)); }

// The live height of a drag that started at `start` and has moved `down`
// points downwards.
double dragged(double start, double down);

// The height a released drag settles on: the nearest of 0, 76, …, 380, a tie
// going to the smaller one; 0 collapses the panel.
double settled(double proposed);

// The accessibility adjustment: one row more or less, kept within 1…5.
int adjustedRows(double stored, int change);

// Where a drag released at `translation`, moving at `velocity` points per
// second, would come to rest: the platform's deceleration of a flick.
double predictedTranslation(double translation, double velocity);

// The value the "Filmstrip Rows" element reads.
QString rowsText(double stored);

} // namespace FilmstripHeight
