#pragma once

#include "compression/engine/ImageEncoding.h"
#include "compression/engine/LuminanceSimilarity.h"
#include "compression/engine/SmartSearch.h"
#include "platform/Cancellation.h"

#include <QHashFunctions>

#include <exception>
#include <optional>
#include <vector>

// No tried quality reached the similarity threshold. It has no message of
// its own: the compression service takes it as the signal for its fallback.
class SmartCompressionError : public std::exception
{
public:
    enum class Kind { noQualifyingCandidate };

    SmartCompressionError(Kind kind) : m_kind(kind) {}
    static SmartCompressionError noQualifyingCandidate() { return Kind::noQualifyingCandidate; }

    Kind kind() const { return m_kind; }
    const char *what() const noexcept override { return "no quality reached the similarity threshold"; }

    friend bool operator==(const SmartCompressionError &a, const SmartCompressionError &b)
    {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};

inline size_t qHash(const SmartCompressionError &error, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(error.kind()), seed);
}

// The encoder of the smart ("Visually Lossless") mode. JPEG, HEIC and WebP
// are written at the smallest of a few qualities whose decoded result stays
// within the luminance similarity threshold of the source; PNG becomes a
// 256-colour palette image only when that passes the same threshold; other
// formats go to the wrapped encoder unchanged. Holds no mutable state.
class SmartCompressionEncoder : public ImageEncoding
{
public:
    using Trial = SmartSearch::Trial;

    // `cancellation`, when given, is checked at the start of the search,
    // after its parallel phase, before every later probe (and once per block
    // row while it scores them) and after the search.
    SmartCompressionEncoder(ImageEncoder encoder, double hopelessGap,
                            CancellationToken cancellation = {});

    // The wrapped encoder's formats.
    QList<ExportFormat> supportedFormats() const override;

    // On success the destination holds the chosen encoding. Throws the
    // wrapped encoder's errors, FileSystemError, ExportError::encode(),
    // CancelledError or SmartCompressionError::noQualifyingCandidate();
    // on every failure the destination is left as it was and no trial file
    // remains.
    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    // Encodes `image` at `quality` into `trialFolder` and scores the decoded
    // trial against `references`. Scoring checks `cancellation`.
    Trial probeQuality(int quality, const QImage &image, const ExportOptions &options,
                       const ImageProperties &metadata, const std::vector<LuminanceSSIM> &references,
                       const QString &trialFolder,
                       const CancellationToken &cancellation) const;

    const ImageEncoder &encoder() const { return m_encoder; }
    double hopelessGap() const { return m_hopelessGap; }

private:
    void encodeLossy(const QImage &image, const QUrl &destination, const ExportOptions &options,
                     const ImageProperties &metadata) const;
    void encodePalette(const QImage &image, const QUrl &destination,
                       const ImageProperties &metadata) const;

    ImageEncoder m_encoder;
    double m_hopelessGap;
    CancellationToken m_cancellation;
};
