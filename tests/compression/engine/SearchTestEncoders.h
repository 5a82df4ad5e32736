#pragma once

#include "compression/engine/ImageEncoding.h"

#include <QDir>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <functional>
#include <mutex>
#include <vector>

// Wrapped encoders for the search tests: each records its calls and writes
// either real JPEG data through libvips or a file of a scripted size.
struct RecordedEncode
{
    QSize imageSize;
    QString path;
    ExportOptions options;
    ImageProperties metadata;

    int quality() const { return int(options.quality * 100 + 0.5); }
};

class RecordingEncoder : public ImageEncoding
{
public:
    // Called before writing; may throw to fail the call.
    std::function<void(const RecordedEncode &)> beforeWrite;

    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    std::vector<RecordedEncode> calls() const;
    std::vector<int> qualities() const;

protected:
    virtual void write(const QImage &image, const QString &path, const ExportOptions &options) const = 0;

private:
    mutable std::mutex m_lock;
    mutable std::vector<RecordedEncode> m_calls;
};

// Writes JPEG data at the options' quality, whatever the format says.
class JpegTestEncoder : public RecordingEncoder
{
public:
    // When set, writes this image instead of the one it is given.
    QImage replacement;

protected:
    void write(const QImage &image, const QString &path, const ExportOptions &options) const override;
};

// Writes a file of `sizeFor(image size, options)` bytes.
class SizedTestEncoder : public RecordingEncoder
{
public:
    std::function<quint64(QSize, const ExportOptions &)> sizeFor;

protected:
    void write(const QImage &image, const QString &path, const ExportOptions &options) const override;
};

// An opaque image's pixels as an 8-bit sRGB libvips image owning its memory,
// without a colour profile.
vips::VImage opaqueVipsImage(const QImage &image);

// The names in `folder` other than "." and "..", hidden ones included.
QStringList folderEntries(const QString &folder);

std::vector<int> sorted(std::vector<int> values);

// A private folder with a destination file name in it.
class SearchEncoderTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString destination = folder.filePath(QStringLiteral("out.jpeg"));

    // Puts "original" at the destination.
    void writeExistingDestination();
    QByteArray destinationBytes() const;
    // Fails unless the folder holds nothing but, at most, the destination.
    void expectNoTrialsLeft() const;
};
