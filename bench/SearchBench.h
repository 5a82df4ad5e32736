#pragma once

#include "compression/engine/ImageEncoding.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What the smart and target benchmarks share: the encoder set the compression
// service uses, a wrapper that records every trial it writes, decoding of the
// inputs and the output folder.
namespace SearchBench {

// One trial the wrapped encoder wrote.
struct WrittenTrial
{
    int quality = 0;
    QSize imageSize;
    quint64 bytes = 0;
};

// Passes every call to `inner` and records what it wrote.
class RecordingEncoder : public ImageEncoding
{
public:
    explicit RecordingEncoder(ImageEncoder inner) : m_inner(std::move(inner)) {}

    QList<ExportFormat> supportedFormats() const override { return m_inner->supportedFormats(); }
    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    std::vector<WrittenTrial> trials() const;
    void clear();

private:
    ImageEncoder m_inner;
    mutable std::mutex m_lock;
    mutable std::vector<WrittenTrial> m_trials;
};

// The per-format router over the program's own encoders, as the compression
// service builds it.
ImageEncoder compressionEncoder();

// The first image of the file, upright, at full size; null when it cannot be
// decoded.
QImage decodeUpright(const QString &path);

// Where results go: --out DIR when given, else a temporary folder removed at
// the end. `arguments` loses the option.
class OutputFolder
{
public:
    // False when --out lacks its value or the folder cannot be made.
    bool take(QStringList &arguments);
    QString filePath(const QString &inputPath, ExportFormat format) const;

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_temporary;
};

// Prints `header`, then calls `row` for each input that decodes (upright, at
// full size) with its byte size; an input that does not decode is reported
// on stderr. Returns the command's exit status.
int forEachInput(const QStringList &paths, const char *header,
                 const std::function<void(const QString &path, const QImage &image, qint64 bytes)> &row);

// Runs `work` and sets `milliseconds` to its duration. Returns an empty text
// on success; for a failure, `recognise`'s text when it names one, else
// "error: " and the failure's message.
QString runTimed(const std::function<void()> &work, qint64 *milliseconds,
                 const std::function<QString(const std::exception &)> &recognise);

// The value after `option` in `arguments`, removing both; none when absent.
// `missing` is set when the option is present without a value.
std::optional<QString> takeOption(QStringList &arguments, const QString &option, bool *missing);

} // namespace SearchBench
