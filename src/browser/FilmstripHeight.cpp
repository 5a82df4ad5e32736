#include "FilmstripHeight.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace FilmstripHeight {

namespace {

constexpr double rowHeight = 72;
constexpr double rowGap = 4;
constexpr double insets = 4;

} // namespace

double forRows(int rows)
{
    return rows * rowHeight + (rows - 1) * rowGap + insets;
}

int rowsFor(double stored)
{
    if (!std::isfinite(stored) || stored <= 0)
        return fewestRows;
    const double rows = std::round((stored - insets + rowGap) / (rowHeight + rowGap));
    // std::round rounds halves away from zero; beyond an int the value was
    // never written by the program and reads as not chosen.
    if (rows > static_cast<double>(std::numeric_limits<int>::max()))
        return fewestRows;
    return std::clamp(static_cast<int>(rows), fewestRows, mostRows);
}

double dragged(double start, double down)
{
    return std::clamp(start - down, 0.0, largestDragHeight);
}

double settled(double proposed)
{
    static constexpr std::array<double, 6> candidates{0, 76, 152, 228, 304, 380};
    double best = candidates.front();
    for (double candidate : candidates) {
        if (std::abs(candidate - proposed) < std::abs(best - proposed))
            best = candidate;
    }
    return best;
}

int adjustedRows(double stored, int change)
{
    return std::clamp(rowsFor(stored) + change, fewestRows, mostRows);
}

double predictedTranslation(double translation, double velocity)
{
    // A flick slows down at the platform's normal rate (0.998 per
    // millisecond) and travels v × r / (1 − r) beyond the release point.
    constexpr double rate = 0.998;
    if (!std::isfinite(velocity))
        return translation;
    return translation + velocity / 1000.0 * rate / (1 - rate);
}

QString rowsText(double stored)
{
    return QString::number(rowsFor(stored));
}

} // namespace FilmstripHeight
