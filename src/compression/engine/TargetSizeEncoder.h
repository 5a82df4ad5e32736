#pragma once

#include "compression/engine/ImageEncoding.h"
#include "model/errors/LocalizedError.h"
#include "platform/Cancellation.h"

#include <QSize>

#include <optional>

// The byte budget could not be met: the image was shrunk to its smallest
// size, or four rounds did not reach the budget.
class TargetSizeError : public LocalizedError
{
public:
    enum class Kind { unreachable };

    static TargetSizeError unreachable(quint64 targetBytes) { return {Kind::unreachable, targetBytes}; }

    Kind kind() const { return m_kind; }
    quint64 targetBytes() const { return m_targetBytes; }
    // "Couldn't get this image under %@." with the target as a byte count.
    QString localizedDescription() const override;

    friend bool operator==(const TargetSizeError &a, const TargetSizeError &b)
    {
        return a.m_kind == b.m_kind && a.m_targetBytes == b.m_targetBytes;
    }

private:
    TargetSizeError(Kind kind, quint64 targetBytes) : m_kind(kind), m_targetBytes(targetBytes) {}

    Kind m_kind;
    quint64 m_targetBytes;
};

// The encoder of the target-size mode: writes the best file it finds that is
// no larger than `targetBytes`. Each round looks for the highest lossy
// quality that fits (JPEG, HEIC, WebP) or writes losslessly, and for PNG also
// tries a 256-colour palette version; when nothing fits it shrinks the image
// and tries again, for at most four rounds. Built for one job; holds no
// mutable state.
class TargetSizeEncoder : public ImageEncoding
{
public:
    // The smallest longest side the image is shrunk to.
    static constexpr int smallestLongestSide = 320;
    static constexpr int rounds = 4;

    // `cancellation`, when given, is checked after the working folder is
    // made, before each bisection step and between rounds.
    TargetSizeEncoder(quint64 targetBytes, ImageEncoder encoder,
                      CancellationToken cancellation = {});

    // The wrapped encoder's formats.
    QList<ExportFormat> supportedFormats() const override;

    // On success the destination holds a file of at most targetBytes bytes.
    // Throws TargetSizeError::unreachable, the wrapped encoder's errors,
    // FileSystemError, ExportError::encode() (a failed resize) or
    // CancelledError; then the destination is left as it was. The
    // working folder is removed on every path.
    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    quint64 targetBytes() const { return m_targetBytes; }
    const ImageEncoder &encoder() const { return m_encoder; }

    // The longest side of the next round: the larger of 320 and the integer
    // part of min(√(targetBytes / candidateSize) × 0.95, 0.9) × longestSide.
    static int shrunkLongestSide(int longestSide, quint64 targetBytes, quint64 candidateSize);
    // A size scaled so that its longer side is `longestSide`, each side
    // rounded halves away from zero and at least 1.
    static QSize sizeWithLongestSide(QSize size, int longestSide);

private:
    struct Candidate
    {
        QString path;
        quint64 size = 0;
    };

    void encodeToTargetSize(const QImage &image, const QUrl &destination, const ExportOptions &options,
                            const ImageProperties &metadata) const;
    Candidate fitQualityToBudget(const QImage &image, const QString &folder, int round,
                                 const ExportOptions &options, const ImageProperties &metadata) const;
    Candidate losslessCandidate(const QImage &image, const QString &folder, int round,
                                const ExportOptions &options, const ImageProperties &metadata) const;
    Candidate encodeTrial(const QImage &image, const QString &path, const ExportOptions &options,
                          const ImageProperties &metadata) const;

    quint64 m_targetBytes;
    ImageEncoder m_encoder;
    CancellationToken m_cancellation;
};
