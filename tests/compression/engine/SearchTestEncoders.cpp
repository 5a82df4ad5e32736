/*
 * Records each encode call and then writes a file, so search tests can check both which trials
 * were asked for and what ended up on disk. encode() stores the call under a mutex, runs the
 * optional hook and hands over to the subclass's write(); calls() and qualities() read the record
 * back as copies. The remaining helpers build libvips images and inspect the test folder.
 */
#include "SearchTestEncoders.h"

#include "model/errors/ExportError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

void RecordingEncoder::encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                              const ImageProperties &metadata) const
{
    const RecordedEncode call{image.size(), destination.toLocalFile(), options, metadata};
    {
        // Record first and release the lock before the hook: a call that the hook makes fail is
        // still counted, parallel encodes can overlap, and a hook may read calls() without a
        // deadlock.
        const std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }
    if (beforeWrite)
        beforeWrite(call);
    write(image, call.path, options);
}

std::vector<RecordedEncode> RecordingEncoder::calls() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::vector<int> RecordingEncoder::qualities() const
{
    std::vector<int> result;
    for (const RecordedEncode &call : calls())
        result.push_back(call.quality());
    return result;
}

void JpegTestEncoder::write(const QImage &image, const QString &path, const ExportOptions &options) const
{
    const QImage written = replacement.isNull() ? image : replacement;
    try {
        vips::VImage pixels = opaqueVipsImage(written);
        // Adding 0.5 makes the cast round: 0.29 * 100 can come out just below 29 and would
        // otherwise be cut to 28.
        pixels.jpegsave(QFile::encodeName(path).constData(),
                      vips::VImage::option()->set("Q", int(options.quality * 100 + 0.5)));
    } catch (const vips::VError &) {
        throw ExportError::encode();
    }
}

void SizedTestEncoder::write(const QImage &image, const QString &path, const ExportOptions &options) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(sizeFor(image.size(), options))))
        throw ExportError::encode();
}

vips::VImage opaqueVipsImage(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    const size_t rowBytes = size_t(image.width()) * 3;
    QByteArray packed(qsizetype(rowBytes * size_t(image.height())), Qt::Uninitialized);
    // QImage pads rows to a multiple of four bytes, so a 5-pixel row takes 16 bytes, not 15.
    // Copying row by row drops the padding, which libvips does not expect.
    for (int y = 0; y < image.height(); ++y)
        memcpy(packed.data() + rowBytes * size_t(y), image.constScanLine(y), rowBytes);
    VipsImage *copy = vips_image_new_from_memory_copy(packed.constData(), size_t(packed.size()), image.width(),
                                                      image.height(), 3, VIPS_FORMAT_UCHAR);
    if (!copy)
        throw vips::VError();
    // STEAL takes over the reference from the C call, so no unref is needed here.
    vips::VImage result(copy, vips::STEAL);
    return result.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::vector<int> sorted(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

void SearchEncoderTest::writeExistingDestination()
{
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("original");
}

QByteArray SearchEncoderTest::destinationBytes() const
{
    QFile file(destination);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void SearchEncoderTest::expectNoTrialsLeft() const
{
    for (const QString &name : folderEntries(folder.path()))
        EXPECT_EQ(name, QFileInfo(destination).fileName());
}
