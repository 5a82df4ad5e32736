#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

// Estimates the quality a JPEG was written with: the quality at which the
// system encoder produces the luminance quantisation table nearest to the
// file's. Safe from any thread; no error is reported, every failure gives none.

// 64 entries in file (zig-zag) order, 8- or 16-bit as stored.
using QuantisationTable = std::array<uint16_t, 64>;

struct ReferenceLuminanceTable
{
    double quality = 0;
    QuantisationTable table{};
};

// The system encoder's table 0 at the qualities 0.50, 0.51 ... 1.00, in that
// order, built once per process on first use (a quality whose probe fails is
// missing).
const QList<ReferenceLuminanceTable> &referenceLuminanceTables();

// A reference quality (0.50...1.00) for the JPEG file at `url`, reading only
// its first MiB; none when the file cannot be read or holds no table 0
// before its first scan.
std::optional<double> estimateJPEGQuality(const QUrl &url);

// Quantisation table 0 of JPEG bytes, found by walking the markers up to the
// first scan; none for anything else or a malformed segment.
std::optional<QuantisationTable> readLuminanceQuantTable(const QByteArray &bytes);

// The quality of the reference nearest to `table` (sum of absolute
// differences; on equal distances the lower quality); none when there are no
// references.
std::optional<double> nearestReferenceQuality(const QuantisationTable &table);
std::optional<double> nearestReferenceQuality(const QuantisationTable &table,
                                              const QList<ReferenceLuminanceTable> &references);
