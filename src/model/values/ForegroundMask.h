#pragma once

#include <QHashFunctions>
#include <QImage>
#include <QUuid>

// The subject mask of background removal: grey values give the subject's
// coverage (white keeps a pixel, black removes it). Masks compare and hash by
// `id` only; the bitmap is not compared.
struct ForegroundMask
{
    QUuid id = QUuid::createUuid();
    QImage image;

    friend bool operator==(const ForegroundMask &a, const ForegroundMask &b) { return a.id == b.id; }
};

inline size_t qHash(const ForegroundMask &mask, size_t seed = 0) noexcept
{
    return qHash(mask.id, seed);
}
