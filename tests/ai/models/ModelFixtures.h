#pragma once

#include "ZipWriter.h"

#include "ai/models/AIModelResource.h"

#include <QByteArray>
#include <QString>

// A small ONNX model y = x * w whose weight w is stored in half precision.
QByteArray halfPrecisionModel(float weight = 1.5f);

// An archive holding "<packageName>/model.onnx" (and a folder entry), and the
// catalog entry that names it exactly (size, hash, unpacked size, key).
struct ModelArchiveFixture
{
    ZipArchive archive;
    AIModelResource entry;
};
ModelArchiveFixture modelArchive(LocalAIModel model = LocalAIModel::erase, const QString &version = QStringLiteral("v1"),
                                 const QByteArray &onnx = halfPrecisionModel());
// The catalog entry of `archive` as it is now.
AIModelResource entryFor(const ZipArchive &archive, LocalAIModel model, const QString &version,
                         const QString &packageName = QStringLiteral("Pkg.mlpackage"));
