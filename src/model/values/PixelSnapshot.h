#pragma once

#include <QHashFunctions>
#include <QImage>
#include <QUuid>

// Pixels produced by a model or a brush (object erasing, detail enhancement);
// at its place in a recipe it replaces the whole image. Snapshots compare and
// hash by `id` only; the bitmap is not compared.
struct PixelSnapshot
{
    QUuid id = QUuid::createUuid();
    QImage image;

    friend bool operator==(const PixelSnapshot &a, const PixelSnapshot &b) { return a.id == b.id; }
};

inline size_t qHash(const PixelSnapshot &snapshot, size_t seed = 0) noexcept
{
    return qHash(snapshot.id, seed);
}
