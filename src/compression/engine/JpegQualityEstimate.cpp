/*
 * Reads the start of a JPEG file, extracts its quantisation table 0 and looks up the closest table
 * among references made by encoding a small probe at 51 qualities. The references are built lazily
 * and then shared read-only, so the first estimate pays for all the probe encodes. The marker walk
 * serves both sides: it parses the file and the probes.
 */
#include "compression/engine/JpegQualityEstimate.h"

#include "compression/engine/MozJPEGEncoder.h"

#include <QFile>

#include <cstdlib>

namespace {

constexpr qint64 maximumBytesRead = 1048576;

// The int casts let a difference go negative before abs. The largest sum, 64 × 65535 = 4194240, is
// far from overflowing.
uint64_t distance(const QuantisationTable &a, const QuantisationTable &b)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
    return sum;
}

QList<ReferenceLuminanceTable> buildReferences()
{
    QList<ReferenceLuminanceTable> references;
    // Counting in whole hundredths avoids the drift of adding 0.01 repeatedly. The ascending order
    // also decides ties in nearestReferenceQuality.
    for (int hundredths = 50; hundredths <= 100; ++hundredths) {
        const double quality = hundredths / 100.0;
        try {
            const std::optional<QuantisationTable> table =
                readLuminanceQuantTable(MozJPEGEncoder::systemQuantisationProbe(quality));
            if (table)
                references.append({quality, *table});
        } catch (...) {
            // A quality without a probe is left out.
        }
    }
    return references;
}

} // namespace

const QList<ReferenceLuminanceTable> &referenceLuminanceTables()
{
    // Initialisation of a local static is thread-safe: concurrent first callers wait for one
    // build.
    static const QList<ReferenceLuminanceTable> references = buildReferences();
    return references;
}

std::optional<double> estimateJPEGQuality(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(maximumBytesRead);
    // Taken before close(), which can reset the file's error state.
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    if (failed)
        return std::nullopt;
    const std::optional<QuantisationTable> table = readLuminanceQuantTable(bytes);
    if (!table)
        return std::nullopt;
    return nearestReferenceQuality(*table);
}

std::optional<QuantisationTable> readLuminanceQuantTable(const QByteArray &bytes)
{
    // Goes through uchar because char may be signed, and 0xFF would then become a huge value.
    const auto byte = [&bytes](qsizetype at) { return uint32_t(uchar(bytes[at])); };
    const qsizetype size = bytes.size();
    if (size < 5 || byte(0) != 0xFF || byte(1) != 0xD8)
        return std::nullopt;
    qsizetype offset = 2;
    while (true) {
        // A segment needs four bytes here: 0xFF, the marker and a two-byte length.
        if (size - offset < 4 || byte(offset) != 0xFF)
            return std::nullopt;
        const uint32_t marker = byte(offset + 1);
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        // 0xFF may be repeated as padding before a marker. Moving one byte on makes the second
        // 0xFF the possible start of the marker.
        if (marker == 0xFF) {
            offset += 1;
            continue;
        }
        // Big-endian, and it counts its own two bytes but not the marker. One 8-bit table gives 2
        // + 1 + 64 = 67, so the next segment starts at offset + 69.
        const qsizetype length = qsizetype((byte(offset + 2) << 8) | byte(offset + 3));
        if (length < 2 || offset + 2 + length > size)
            return std::nullopt;
        const qsizetype end = offset + 2 + length;
        if (marker == 0xDB) {
            qsizetype at = offset + 4;
            // One segment may hold several tables back to back, each a header byte followed by 64
            // entries: 65 bytes at 8 bits, 129 at 16.
            while (at < end) {
                const uint32_t precision = byte(at) >> 4;
                const uint32_t number = byte(at) & 0x0F;
                const qsizetype entrySize = precision == 0 ? 1 : 2;
                if (at + 1 + 64 * entrySize > end)
                    return std::nullopt;
                if (number == 0) {
                    QuantisationTable table{};
                    for (qsizetype i = 0; i < 64; ++i)
                        table[size_t(i)] = entrySize == 1 ? uint16_t(byte(at + 1 + i))
                                                          : uint16_t((byte(at + 1 + 2 * i) << 8)
                                                                     | byte(at + 2 + 2 * i));
                    return table;
                }
                at += 1 + 64 * entrySize;
            }
        }
        offset = end;
    }
}

std::optional<double> nearestReferenceQuality(const QuantisationTable &table)
{
    return nearestReferenceQuality(table, referenceLuminanceTables());
}

std::optional<double> nearestReferenceQuality(const QuantisationTable &table,
                                              const QList<ReferenceLuminanceTable> &references)
{
    if (references.isEmpty())
        return std::nullopt;
    const ReferenceLuminanceTable *best = &references.first();
    for (const ReferenceLuminanceTable &candidate : references) {
        // Strictly less, so the earlier reference, with the lower quality, wins a tie.
        if (distance(candidate.table, table) < distance(best->table, table))
            best = &candidate;
    }
    return best->quality;
}
