// libFuzzer target: the quality estimate's marker walk and nearest-table
// search on arbitrary bytes.
#include "compression/engine/JpegQualityEstimate.h"
#include "compression/engine/MozJPEGEncoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The reference list comes from the system encoder, which this target does
// not link; a fixed list of ascending tables stands in.
QByteArray MozJPEGEncoder::systemQuantisationProbe(double)
{
    return {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2 * 1024 * 1024)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QuantisationTable> table = readLuminanceQuantTable(bytes);
    static const QList<ReferenceLuminanceTable> references = [] {
        QList<ReferenceLuminanceTable> list;
        for (int step = 0; step <= 50; ++step) {
            ReferenceLuminanceTable reference;
            reference.quality = (50 + step) / 100.0;
            for (size_t i = 0; i < reference.table.size(); ++i)
                reference.table[i] = uint16_t(1 + (50 - step) * (i + 1) / 8);
            list.append(reference);
        }
        return list;
    }();
    if (table) {
        const std::optional<double> quality = nearestReferenceQuality(*table, references);
        if (!quality || *quality < 0.5 || *quality > 1.0)
            std::abort();
    }
    return 0;
}
