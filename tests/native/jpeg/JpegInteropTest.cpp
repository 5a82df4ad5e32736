// libvips (through the system's libjpeg) and the mozjpeg bridge in one
// process: each must keep using its own library.
#include "native/jpeg/JpegBridge.h"
#include "support/TestImages.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray vipsJpeg(const vips::VImage &image, int quality)
{
    void *buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", quality));
    QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
    g_free(buffer);
    return bytes;
}

QByteArray bridgeJpeg(const vips::VImage &rgb, int quality)
{
    // RGBX rows, as the bridge takes them.
    vips::VImage rgbx = rgb.bandjoin_const({255}).copy_memory();
    size_t size = 0;
    void *pixels = rgbx.write_to_memory(&size);
    unsigned char *output = nullptr;
    uint64_t outputLength = 0;
    const int ok = jpeg_encode_rgbx(static_cast<unsigned char *>(pixels), uint64_t(rgbx.width()),
                                    uint64_t(rgbx.height()), uint64_t(rgbx.width()) * 4, quality, 0,
                                    nullptr, 0, nullptr, 0, &output, &outputLength);
    g_free(pixels);
    EXPECT_EQ(ok, 1);
    QByteArray bytes(reinterpret_cast<const char *>(output), qsizetype(outputLength));
    jpeg_bridge_free(output);
    return bytes;
}

double meanAbsoluteDifference(const vips::VImage &a, const vips::VImage &b)
{
    return (a.cast(VIPS_FORMAT_INT) - b.cast(VIPS_FORMAT_INT)).abs().avg();
}

TEST(JpegInterop, LibvipsAndTheBridgeEachUseTheirOwnLibrary)
{
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("input.v"));
    TestImageSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.format = QStringLiteral("v");
    TestImages::write(input, spec);
    const vips::VImage image = vips::VImage::new_from_file(input.toLocal8Bit().constData());

    // libvips in this process writes what the vips command writes.
    const QByteArray before = vipsJpeg(image, 75);
    const QString commandOutput = folder.filePath(QStringLiteral("command.jpg"));
    QProcess vipsCommand;
    vipsCommand.start(QStringLiteral(VIPS_COMMAND),
                      {QStringLiteral("jpegsave"), input, commandOutput, QStringLiteral("--Q"), QStringLiteral("75")});
    ASSERT_TRUE(vipsCommand.waitForFinished(60000));
    ASSERT_EQ(vipsCommand.exitCode(), 0) << vipsCommand.readAllStandardError().toStdString();
    QFile commandFile(commandOutput);
    ASSERT_TRUE(commandFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(before, commandFile.readAll());

    // The bridge compresses with mozjpeg's trellis quantisation: smaller,
    // and still a JPEG that libvips and Qt decode to the same picture.
    const QByteArray bridged = bridgeJpeg(image, 75);
    ASSERT_FALSE(bridged.isEmpty());
    EXPECT_LT(bridged.size(), before.size());
    const vips::VImage decoded = vips::VImage::new_from_buffer(bridged.constData(), size_t(bridged.size()), "");
    ASSERT_EQ(decoded.width(), 640);
    ASSERT_EQ(decoded.height(), 480);
    EXPECT_LT(meanAbsoluteDifference(decoded, image), 3.0);
    const QImage qtDecoded = QImage::fromData(bridged, "JPEG");
    EXPECT_EQ(qtDecoded.size(), QSize(640, 480));

    // And libvips is unchanged after the bridge ran.
    EXPECT_EQ(vipsJpeg(image, 75), before);
}

} // namespace
