#pragma once

#include <QHashFunctions>

// The 2 × 2 integer matrix of a rotation by quarter turns, a mirror, or both.
// It maps (x, y) of an image with its y axis pointing up to
// (a·x + c·y, b·x + d·y); the image is then moved back to the origin.
struct OrthogonalTransform
{
    int a = 1;
    int b = 0;
    int c = 0;
    int d = 1;

    static constexpr OrthogonalTransform identity() { return {}; }
    bool isIdentity() const { return *this == identity(); }
    // True when the transform turns the image by a quarter turn (sides swap).
    bool swapsSides() const { return a == 0; }

    // The transform that applies this one first and `next` second.
    OrthogonalTransform concatenating(const OrthogonalTransform &next) const
    {
        return {a * next.a + b * next.c, a * next.b + b * next.d, c * next.a + d * next.c,
                c * next.b + d * next.d};
    }

    friend bool operator==(const OrthogonalTransform &, const OrthogonalTransform &) = default;
};

inline size_t qHash(const OrthogonalTransform &transform, size_t seed = 0) noexcept
{
    return qHashMulti(seed, transform.a, transform.b, transform.c, transform.d);
}

// The four geometry edits offered to the user.
enum class GeometryCommand { rotateLeft, rotateRight, flipHorizontal, flipVertical };

// rotateLeft (0, 1, −1, 0), rotateRight (0, −1, 1, 0), flipHorizontal
// (−1, 0, 0, 1), flipVertical (1, 0, 0, −1).
constexpr OrthogonalTransform transformOf(GeometryCommand command)
{
    switch (command) {
    case GeometryCommand::rotateLeft:
        return {0, 1, -1, 0};
    case GeometryCommand::rotateRight:
        return {0, -1, 1, 0};
    case GeometryCommand::flipHorizontal:
        return {-1, 0, 0, 1};
    case GeometryCommand::flipVertical:
        return {1, 0, 0, -1};
    }
    return {};
}
