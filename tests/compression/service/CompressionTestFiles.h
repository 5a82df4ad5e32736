#pragma once

#include "ExportTestFiles.h"

#include "compression/service/CompressionService.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Files, service calls and checks that the compression service's tests share.
namespace CompressionTestFiles {

using namespace ExportTestFiles;

// A JPEG of grey noise at quality 95, which no smaller quality keeps looking
// the same, with `properties` as its metadata.
QByteArray noiseJPEG(int width, int height, const ImageProperties &properties = {});
// A PNG of `pages` stacked test patterns with a page height: a multi-page
// TIFF or an animated GIF when saved as "tif" or "gif".
QByteArray pagedImage(const char *suffix, int pages);
// The first image of the file, upright, at full size; null when it does not
// decode.
QImage upright(const QString &path);
// What the process's temporary directory holds now: job folders, private
// copies.
QStringList temporaryEntries();
// Properties with a GPS position.
ImageProperties withLocation(ImageProperties properties = {});
// Whether the file's metadata holds a GPS position.
bool hasLocation(const QString &path);

// A folder of files and a service to stage, apply and revert them with.
class CompressionServiceTest : public ::testing::Test
{
protected:
    void SetUp() override;

    QString path(const QString &name) const { return root + u'/' + name; }

    StagedCompression stage(const QString &name, const CompressionOptions &options,
                            const CancellationToken &token = {});
    CompressionResult apply(const StagedCompression &staged, const CompressionOptions &options);
    CompressionChange revert(const CompressionChange &change, bool undo);

    QTemporaryDir folder;
    QString root;
    CompressionService service;
};

} // namespace CompressionTestFiles
