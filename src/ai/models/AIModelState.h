#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The state of one model as the model store publishes it.
struct AIModelState
{
    enum class Phase { waiting, checking, downloading, verifying, installing, ready, paused, failed };

    Phase phase = Phase::waiting;
    int64_t received = 0;
    int64_t total = 0;
    std::optional<QString> message;

    // The label of a phase ("Waiting to Download", "Checking…", ...).
    static QString title(Phase phase);
    // "<received> / <total>", each written as the file manager writes sizes.
    static QString progressText(int64_t received, int64_t total);
    // received ÷ total, 0 while the total is below 1, at most 1.
    double fractionDone() const;

    friend bool operator==(const AIModelState &, const AIModelState &) = default;
};
