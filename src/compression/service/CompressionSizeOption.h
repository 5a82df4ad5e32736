#pragma once

#include <QHashFunctions>
#include <QString>

// An entry of the size picker: a longest edge in pixels, the original size,
// or a custom longest side typed by the user.
class CompressionSizeOption
{
public:
    enum class Kind { longestEdge, original, custom };

    static CompressionSizeOption longestEdge(int pixels) { return {Kind::longestEdge, pixels}; }
    static CompressionSizeOption original() { return {Kind::original, 0}; }
    static CompressionSizeOption custom() { return {Kind::custom, 0}; }

    Kind kind() const { return m_kind; }
    // The longest edge; 0 for the other kinds.
    int pixels() const { return m_pixels; }
    // "original", "custom", or the longest edge's decimal digits.
    QString id() const;

    friend bool operator==(const CompressionSizeOption &, const CompressionSizeOption &) = default;

private:
    CompressionSizeOption(Kind kind, int pixels) : m_kind(kind), m_pixels(pixels) {}

    Kind m_kind;
    int m_pixels;
};

inline size_t qHash(const CompressionSizeOption &option, size_t seed = 0) noexcept
{
    return qHashMulti(seed, int(option.kind()), option.pixels());
}
