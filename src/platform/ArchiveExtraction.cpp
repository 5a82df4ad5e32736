/*
 * Unpacks a tar archive, plain or compressed, from a file or from blocks the caller supplies, into
 * a folder that must already exist. Both extract forms open a libarchive reader and pass it to
 * unpackEntries, which has refusal judge each entry's name, type and link target before any of
 * that entry is written. Failures and cancelling are reported as std::runtime_error, and entries
 * unpacked before that stay on disk.
 */
#include "platform/ArchiveExtraction.h"

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <cerrno>

#include <memory>

namespace {

// Lets unique_ptr free the reader when an exception leaves the function, too.
struct ReaderDeleter
{
    void operator()(archive *handle) const { archive_read_free(handle); }
};
struct WriterDeleter
{
    void operator()(archive *handle) const { archive_write_free(handle); }
};

// The components of a relative name without empty and "." parts; none for
// an absolute or empty name.
std::optional<QList<QByteArray>> components(const QByteArray &path)
{
    // "./a//b/" gives a and b, while "." gives an empty list rather than none, so callers check
    // for both. ".." parts are kept for the caller to judge.
    if (path.isEmpty() || path.startsWith('/'))
        return std::nullopt;
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    return parts;
}

bool hasParentComponent(const QList<QByteArray> &parts)
{
    return parts.contains(QByteArrayLiteral(".."));
}

} // namespace

// Returns the reason an entry may not be unpacked, or nothing when it may. It looks only at the
// text of the names and the type, never at the disk.
std::optional<QString> ArchiveExtraction::refusal(const QByteArray &path, unsigned fileType,
                                                  const QByteArray &linkTarget, bool isHardLink)
{
    const auto parts = components(path);
    if (!parts || parts->isEmpty())
        return QStringLiteral("an absolute or empty name");
    if (hasParentComponent(*parts))
        return QStringLiteral("a name with \"..\"");
    // A hard link's target is a name counted from the top of the archive, not from the link's own
    // folder, so no ".." is accepted in it. This is settled before the switch, so the entry's file
    // type plays no part.
    if (isHardLink) {
        const auto target = components(linkTarget);
        if (!target || target->isEmpty() || hasParentComponent(*target))
            return QStringLiteral("a hard link outside the folder");
        return std::nullopt;
    }
    switch (fileType) {
    case AE_IFREG:
    case AE_IFDIR:
        return std::nullopt;
    case AE_IFLNK: {
        // A relative target may first climb, then only descend: climbing
        // after descending could pass through another link.
        const auto target = components(linkTarget);
        if (!target || target->isEmpty())
            return QStringLiteral("an absolute symbolic link");
        // Counts the leading ".." parts. A link named a/b/link lies two folders deep, so "../../x"
        // is accepted and "../../../x" is refused.
        qsizetype climbs = 0;
        while (climbs < target->size() && target->at(climbs) == "..")
            ++climbs;
        // A ".." after a descent, as in "../x/../y", is refused even if it would stay inside by
        // the text alone.
        if (hasParentComponent(target->mid(climbs)))
            return QStringLiteral("a symbolic link that leaves the folder");
        // The link sits in the folder of its own name, parts->size() - 1 deep.
        if (climbs > parts->size() - 1)
            return QStringLiteral("a symbolic link that leaves the folder");
        return std::nullopt;
    }
    default:
        return QStringLiteral("a device, FIFO or socket");
    }
}

namespace {

// Unpacks the entries of the opened `reader` below `destination`; `size` is
// the archive's length for the progress (0: unknown); at most
// `unpackedLimit` bytes are written (0: no limit).
void unpackEntries(archive *reader, const QString &destination, qint64 size,
                   const std::function<void(double)> &progress, const std::atomic_bool *cancelled,
                   qint64 unpackedLimit = 0)
{
    // The total runs over all entries, so many small files reach the limit just as one large file
    // does.
    qint64 unpacked = 0;
    // Links in the destination's own path are resolved here; ARCHIVE_EXTRACT_SECURE_SYMLINKS would
    // otherwise object to them in the entries' absolute names. The result is empty when the folder
    // does not exist.
    const QString root = QFileInfo(destination).canonicalFilePath();
    if (root.isEmpty())
        throw std::runtime_error("the destination folder does not exist");
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    // Our own checks come first; these keep libarchive from writing through
    // a symbolic link or a ".." even if one slipped past them.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM
                                                     | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

    const QByteArray prefix = QFile::encodeName(root) + '/';
    for (;;) {
        // Cancelling is looked at before each entry and after each block, so a large file does not
        // hold it up.
        if (cancelled && cancelled->load())
            throw std::runtime_error("cancelled");
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Anything but ARCHIVE_OK stops the unpacking, and that includes mere warnings.
        if (status != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(reader) ? archive_error_string(reader)
                                                                  : "the archive is damaged");
        // A copy of the name, needed because the entry's own is replaced further down. An entry
        // without a name gives an empty path, which is refused.
        const QByteArray path = archive_entry_pathname(entry);
        const char *hardLink = archive_entry_hardlink(entry);
        const char *symlink = archive_entry_symlink(entry);
        const bool isHardLink = hardLink != nullptr;
        // A symbolic link without a target gets an empty one, which refusal turns down.
        const QByteArray target = isHardLink ? QByteArray(hardLink) : QByteArray(symlink ? symlink : "");
        if (const auto why = ArchiveExtraction::refusal(path, archive_entry_filetype(entry), target, isHardLink))
            throw std::runtime_error("refused entry: " + why->toStdString());

        // The prefix is added only after the check, which refuses absolute names. Hard link
        // targets get it as well, being names inside the archive; a symbolic link keeps its
        // relative target, which is resolved from the link's folder.
        archive_entry_set_pathname(entry, (prefix + path).constData());
        if (isHardLink)
            archive_entry_set_hardlink(entry, (prefix + target).constData());
        // Never set-user or set-group bits from a download.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()) ? archive_error_string(writer.get())
                                                                        : "an entry cannot be written");
        const void *block = nullptr;
        size_t blockSize = 0;
        la_int64_t offset = 0;
        // Copies the entry's data block by block. Directories and links normally have none and
        // reach ARCHIVE_EOF at once.
        for (;;) {
            const int read = archive_read_data_block(reader, &block, &blockSize, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read != ARCHIVE_OK)
                throw std::runtime_error("the archive is damaged");
            // Counted before the block is written: with a limit of 100 and blocks of 60 bytes, the
            // second makes 120 and throws, leaving 60 written.
            unpacked += qint64(blockSize);
            if (unpackedLimit > 0 && unpacked > unpackedLimit)
                throw std::runtime_error("the archive unpacks to more than it may");
            // The offset is passed on so that gaps in a sparse file stay in the right place.
            if (archive_write_data_block(writer.get(), block, blockSize, offset) != ARCHIVE_OK)
                throw std::runtime_error(archive_error_string(writer.get()) ? archive_error_string(writer.get())
                                                                            : "a file cannot be written");
            if (cancelled && cancelled->load())
                throw std::runtime_error("cancelled");
        }
        // Finishing the entry can still fail after all its blocks were accepted, so the result
        // counts.
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw std::runtime_error("a file cannot be finished");
        // Filter -1 counts the bytes taken from the archive before decompression, which is what
        // size measures. The cap keeps progress at 1 if more is read than size announced.
        if (progress && size > 0)
            progress(std::min(1.0, double(archive_filter_bytes(reader, -1)) / double(size)));
    }
    // libarchive leaves some folder times and permissions until closing. Closing here rather than
    // in the deleter lets a failure be reported.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw std::runtime_error("the unpacked files cannot be finished");
}

// Accepts whichever compression libarchive supports, but only tar formats inside it; other archive
// types fail to open.
std::unique_ptr<archive, ReaderDeleter> newReader()
{
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    return reader;
}

// Must run while the reader is still alive, since the message belongs to it.
[[noreturn]] void throwOpenError(archive *reader)
{
    throw std::runtime_error(archive_error_string(reader) ? archive_error_string(reader)
                                                          : "the archive cannot be opened");
}

} // namespace

// Unpacks an archive file without a limit on the unpacked size.
void ArchiveExtraction::extract(const QString &archivePath, const QString &destination,
                                const std::function<void(double)> &progress, const std::atomic_bool *cancelled)
{
    // Checked before the archive is opened, so a missing folder is the error reported even when
    // the archive is bad as well.
    if (QFileInfo(destination).canonicalFilePath().isEmpty())
        throw std::runtime_error("the destination folder does not exist");
    auto reader = newReader();
    // Reads the file in blocks of 1 << 16 = 65536 bytes.
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        throwOpenError(reader.get());
    unpackEntries(reader.get(), destination, QFileInfo(archivePath).size(), progress, cancelled);
}

// Unpacks while the source is still delivering, one block per call, so the archive never has to be
// on disk as a whole.
void ArchiveExtraction::extract(const BlockSource &source, qint64 size, const QString &destination,
                                const std::function<void(double)> &progress, const std::atomic_bool *cancelled,
                                qint64 unpackedLimit)
{
    if (QFileInfo(destination).canonicalFilePath().isEmpty())
        throw std::runtime_error("the destination folder does not exist");
    // Carries the source and its error text through libarchive's untyped callback pointer. It is
    // declared before the reader so that it outlives it.
    struct Reading
    {
        const BlockSource *source;
        std::string failure;
    } reading{&source, {}};
    auto reader = newReader();
    const auto read = [](archive *handle, void *data, const void **block) -> la_ssize_t {
        auto *state = static_cast<Reading *>(data);
        // An exception must not pass through libarchive's C code. Its text is kept here and -1
        // tells libarchive that reading failed.
        try {
            return la_ssize_t((*state->source)(block));
        } catch (const std::exception &error) {
            state->failure = error.what();
            archive_set_error(handle, EIO, "%s", error.what());
            return -1;
        }
    };
    // Opening already pulls the first blocks to detect the compression, so a failing source can
    // show up here.
    if (archive_read_open(reader.get(), &reading, nullptr, read, nullptr) != ARCHIVE_OK) {
        if (!reading.failure.empty())
            throw std::runtime_error(reading.failure);
        throwOpenError(reader.get());
    }
    try {
        unpackEntries(reader.get(), destination, size, progress, cancelled, unpackedLimit);
    } catch (const std::runtime_error &) {
        // The source's own reason wins over libarchive's view of it.
        if (!reading.failure.empty())
            throw std::runtime_error(reading.failure);
        throw;
    }
}
