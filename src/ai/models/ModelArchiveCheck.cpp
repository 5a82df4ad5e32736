/*
 * Decides from a ZIP's closing records alone whether an archive matches its catalog entry. The end
 * record is searched for in the file's tail and gives the place and size of the central directory,
 * which is then read whole and walked entry by entry. Each length is tested against the bytes at
 * hand before the fields it covers are read, because the read helpers do no bounds checks. Broken
 * rules end in refuse(), failed reads in FileSystemError.
 */
#include "ai/models/ModelArchiveCheck.h"

#include "ai/models/AIModelError.h"
#include "model/errors/FileSystemError.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstdint>

namespace {

constexpr qint64 endRecordSize = 22;
// The comment after the end record has a 16-bit length, so the record cannot start further from
// the end than this.
constexpr qint64 largestTail = endRecordSize + 65'535;
constexpr qint64 centralHeaderSize = 46;
constexpr uint32_t largestDirectory = 1'048'575;
constexpr int largestEntryCount = 999;

uint16_t read16(const QByteArray &bytes, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t read32(const QByteArray &bytes, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    // Widening before the shift matters: a top byte of 128 or more, shifted by 24 as a signed int,
    // would not fit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool hasSignature(const QByteArray &bytes, qint64 at, char third, char fourth)
{
    const char *p = bytes.constData() + at;
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

[[noreturn]] void refuse() { throw AIModelError::invalidDownload(); }

QByteArray readAt(QFile &file, qint64 offset, qint64 length)
{
    if (!file.seek(offset))
        throw FileSystemError(EIO, file.fileName());
    QByteArray bytes = file.read(length);
    // A short read counts as an error, so callers can index the full length they asked for.
    if (bytes.size() != length)
        throw FileSystemError(EIO, file.fileName());
    return bytes;
}

} // namespace

bool isModelArchiveEntryName(const QString &name, const QString &packageName)
{
    // The slash is part of the prefix, so "model2/x" does not pass for the package "model".
    if (!name.startsWith(packageName + u'/'))
        return false;
    if (name.contains(u'\\') || name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(u'/');
    // Whole parts are compared: "model/a..b" passes, "model/../x" does not.
    return !parts.contains(QStringLiteral(".."));
}

void validateModelArchive(const QString &path, const AIModelResource &entry)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(file.error() == QFileDevice::OpenError && !file.exists() ? ENOENT : EACCES, path);
    const qint64 size = file.size();
    if (size < endRecordSize)
        refuse();

    const qint64 tailStart = std::max<qint64>(0, size - largestTail);
    const QByteArray tail = readAt(file, tailStart, size - tailStart);
    const qint64 tailLength = tail.size();
    qint64 record = -1;
    // Searches backwards from the last position where a record fits. The signature alone could
    // also occur inside a comment, so the stated comment length must end exactly at the end of the
    // file.
    for (qint64 p = tailLength - endRecordSize; p >= 0; --p) {
        if (hasSignature(tail, p, 5, 6) && p + endRecordSize + read16(tail, p + 20) == tailLength) {
            record = p;
            break;
        }
    }
    if (record < 0)
        refuse();

    const uint16_t thisDisk = read16(tail, record + 4);
    const uint16_t directoryDisk = read16(tail, record + 6);
    const uint16_t entriesOnDisk = read16(tail, record + 8);
    const uint16_t totalEntries = read16(tail, record + 10);
    const uint32_t directorySize = read32(tail, record + 12);
    const uint32_t directoryOffset = read32(tail, record + 16);
    // The sum is taken in 64 bits, since two 32-bit values could wrap round and seem to fit.
    if (thisDisk != 0 || directoryDisk != 0 || totalEntries < 1 || totalEntries > largestEntryCount
        || entriesOnDisk != totalEntries || directorySize < 1 || directorySize > largestDirectory
        || qint64(directoryOffset) + qint64(directorySize) > size)
        refuse();

    const QByteArray directory = readAt(file, directoryOffset, directorySize);
    const qint64 length = directory.size();
    qint64 cursor = 0;
    int64_t unpacked = 0;
    for (int index = 0; index < totalEntries; ++index) {
        if (cursor + centralHeaderSize > length || !hasSignature(directory, cursor, 1, 2))
            refuse();
        const uint16_t nameLength = read16(directory, cursor + 28);
        const uint16_t extraLength = read16(directory, cursor + 30);
        const uint16_t commentLength = read16(directory, cursor + 32);
        // The three variable parts follow the fixed header: a 20-byte name with nothing else gives
        // 46 + 20 = 66 bytes to the next entry.
        const qint64 end = cursor + centralHeaderSize + nameLength + extraLength + commentLength;
        if (end > length)
            refuse();
        const uint16_t flags = read16(directory, cursor + 8);
        const uint16_t method = read16(directory, cursor + 10);
        const uint32_t uncompressed = read32(directory, cursor + 24);
        // The top byte of the external attributes holds the file type bits of a Unix mode: a
        // symbolic link's 0xA1FF leaves 0xA1 here, and the mask below reduces it to 0xA0.
        const auto attributesTop = static_cast<unsigned char>(directory[cursor + 38 + 3]);
        if ((flags & 1) != 0 || (method != 0 && method != 8) || (attributesTop & 0xF0) == 0xA0)
            refuse();
        // Stateless makes a sequence cut off at the end of the name an error instead of waiting
        // for more bytes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = utf8(directory.mid(cursor + centralHeaderSize, nameLength));
        if (utf8.hasError() || !isModelArchiveEntryName(name, entry.packageName))
            refuse();
        unpacked += uncompressed;
        // Stops at the first entry that exceeds the total; a sum that is too small shows only
        // after the loop.
        if (unpacked > entry.unpackedBytes)
            refuse();
        cursor = end;
    }
    // The cursor must land on the directory's end, so bytes left over after the last counted entry
    // are refused too.
    if (unpacked != entry.unpackedBytes || cursor != length)
        refuse();
}
