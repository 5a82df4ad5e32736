#pragma once

#include "ai/models/LocalAIModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

// One catalog entry: the versioned ZIP archive of one model on the model
// download host, with its size, the total size of its contents and its
// SHA-256.
struct AIModelResource
{
    LocalAIModel id;
    QString version;
    QString objectKey;
    QString packageName;
    int64_t bytes = 0;
    int64_t unpackedBytes = 0;
    QString sha256;

    // Where the program's catalog lives among its resources.
    static QString catalogResourcePath() { return QStringLiteral(":/AIModels.json"); }

    // The entries of the catalog at `path`, in file order, all valid or none.
    // Throws AIModelError::unavailable when the file is missing or a rule is
    // broken, AIModelCatalogDecodingError for malformed JSON, a missing key,
    // a wrong type (numbers must be JSON integers within 64 bits) or an
    // unknown model, and FileSystemError when the file cannot be read.
    static QList<AIModelResource> loadCatalog(const QString &path = catalogResourcePath());
    // The same rules applied to a document already in memory.
    static QList<AIModelResource> decodeCatalog(const QByteArray &document);

    static AIModelResource fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // The archive key the rules require: "models/<id>/<version>/<sha256>.zip".
    QString expectedObjectKey() const;
    // The version, a hyphen and the first 16 characters of the hash: the name
    // of the per-version folder and, with ".part", of the partial download.
    QString versionFolderName() const;

    friend bool operator==(const AIModelResource &, const AIModelResource &) = default;
};
