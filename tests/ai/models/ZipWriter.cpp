/*
 * Builds a ZIP archive in memory field by field and can save it to a file, so that its headers can
 * be made to disagree with its content. bytes() walks the entries once, appending each local
 * header and its data to the output while collecting the matching central header in a second
 * buffer. That buffer follows the last entry, and the end record closes the archive. The override
 * fields change only what the headers claim: the data bytes and their CRC stay real.
 */
#include "ZipWriter.h"

#include <QFile>

#include <zlib.h>

namespace {

// Keeps the low 16 bits and writes the low byte first, as ZIP requires: 0x0314 becomes the bytes
// 14 03.
void put16(QByteArray &out, uint32_t value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray &out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

ZipEntry zipFile(const QString &name, const QByteArray &data)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

ZipEntry zipFolder(const QString &name)
{
    ZipEntry entry = zipFile(name, {});
    entry.unixMode = 040755;
    return entry;
}

QByteArray ZipArchive::bytes() const
{
    QByteArray out;
    QByteArray directory;
    for (const ZipEntry &entry : entries) {
        // Taken before the local header is appended, because the central header must point at that
        // header's first byte.
        const uint32_t offset = uint32_t(out.size());
        const QByteArray localName = entry.localName.value_or(entry.name).toUtf8();
        const QByteArray name = entry.name.toUtf8();
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()), uInt(entry.data.size())));
        const uint32_t size = entry.declaredSize.value_or(uint32_t(entry.data.size()));
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0);
        put32(out, crc);
        // This size is the real data length even when declaredSize makes the next field claim
        // another one.
        put32(out, uint32_t(entry.data.size()));
        put32(out, size);
        put16(out, uint32_t(localName.size()));
        put16(out, 0);
        out.append(localName);
        out.append(entry.data);

        put32(directory, 0x02014b50);
        put16(directory, 0x0314); // made by Unix
        put16(directory, 20);
        put16(directory, entry.flags);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, uint32_t(entry.data.size()));
        put32(directory, size);
        put16(directory, uint32_t(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.unixMode << 16);
        put32(directory, offset);
        directory.append(name);
    }
    directory.append(directoryPadding);
    const uint32_t directoryOffset = uint32_t(out.size());
    out.append(directory);
    const uint16_t count = declaredEntryCount.value_or(uint16_t(entries.size()));
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, uint32_t(directory.size()));
    put32(out, directoryOffset);
    put16(out, uint32_t(comment.size()));
    out.append(comment);
    out.append(trailing);
    return out;
}

bool ZipArchive::write(const QString &path) const
{
    QFile file(path);
    // The flush is part of the result because QFile buffers what it is given, so a disk error may
    // show only then.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes()) >= 0 && file.flush();
}
