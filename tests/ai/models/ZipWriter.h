#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Writes small ZIP archives for the model archive tests, with a knob for
// every field the archive check and the unpacking look at. Entries are
// stored (method 0 data) whatever method the central directory claims.
struct ZipEntry
{
    QString name;
    QByteArray data;
    uint16_t method = 0;
    uint16_t flags = 0;
    // Unix mode in the top half of the external attributes.
    uint32_t unixMode = 0100644;
    // The uncompressed size the headers claim, when not the data's size.
    std::optional<uint32_t> declaredSize;
    // The name the local header gives, when it differs from the directory's.
    std::optional<QString> localName;
};

struct ZipArchive
{
    QList<ZipEntry> entries;
    QByteArray comment;
    // Bytes after the end record that its comment length does not cover.
    QByteArray trailing;
    // Bytes after the last central header, counted in the directory size.
    QByteArray directoryPadding;
    // Entry count written in the end record, when not the real count.
    std::optional<uint16_t> declaredEntryCount;

    QByteArray bytes() const;
    // Writes bytes() to `path`; false on failure.
    bool write(const QString &path) const;
};

// A regular file or folder entry under `packageName`.
ZipEntry zipFile(const QString &name, const QByteArray &data);
ZipEntry zipFolder(const QString &name);
