#pragma once

#include <cstdint>
#include <optional>

// The predicted size of an image's file after saving: the file's own size
// when saving would write nothing new (exact), else the size the estimator
// predicts; `original` is the size on disk, when a version of the file is at
// hand.
struct SaveSizeEstimate
{
    std::uint64_t bytes = 0;
    bool isExact = false;
    std::optional<std::uint64_t> original;
    friend bool operator==(const SaveSizeEstimate &, const SaveSizeEstimate &) = default;
};
