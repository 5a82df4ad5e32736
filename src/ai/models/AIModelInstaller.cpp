/*
 * Turns a downloaded archive into a compiled model folder and later recognises that folder as
 * installed. An install hashes the archive, checks its structure, unpacks it into a staging folder
 * under the root, compiles it there, adds a receipt and renames the result into place. The receipt
 * ties the folder to one catalog entry, and the lookup after an install is the same one that later
 * callers use. The methods take no lock of their own: clearing leftovers, installing and removing
 * change the same root and must be run one after another.
 */
#include "ai/models/AIModelInstaller.h"

#include "ai/models/AIModelError.h"
#include "ai/models/ModelArchiveCheck.h"
#include "ai/models/ModelCompiler.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 1 MiB, which is also the distance between two cancellation checks while hashing: a 5 MiB file is
// checked five times if its reads come back full.
constexpr qint64 hashChunk = 1 << 20;
// prepareRoot() deletes whatever folder starts with this prefix, so no lasting folder directly
// under the root may use it. The leading dot makes the folders hidden, which is why the search
// there asks for hidden entries.
const QString stagingPrefix = QStringLiteral(".install-");
const QString receiptName = QStringLiteral("receipt.json");
const QString compiledName = QStringLiteral("Model.mlmodelc");

// Removes a staging folder on every way out of an install.
class StagingFolder
{
public:
    explicit StagingFolder(QString path) : m_path(std::move(path)) {}
    ~StagingFolder() { QDir(m_path).removeRecursively(); }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// Lets a unique_ptr free the libarchive handle, so that each throw in unpack() releases it.
struct ArchiveReader
{
    void operator()(archive *handle) const { archive_read_free(handle); }
};

} // namespace

// An empty compile function selects compileModel; a caller can pass another one to replace the
// compile step.
AIModelInstaller::AIModelInstaller(QString root, Compile compile)
    : m_root(std::move(root)), m_compile(compile ? std::move(compile) : Compile(compileModel)),
      m_queue(QStringLiteral("AIModelInstaller"))
{
}

QString AIModelInstaller::directory(const AIModelResource &entry) const
{
    return m_root + u'/' + entry.id.rawValue() + u'/' + entry.versionFolderName();
}

// The partial file lies beside the version folder, not in it, so remove() leaves it alone and a
// download can exist before the version folder does.
QString AIModelInstaller::partialFile(const AIModelResource &entry) const
{
    return directory(entry) + QStringLiteral(".part");
}

// Must not run during an install, because it cannot tell a live staging folder from an abandoned
// one and deletes both.
void AIModelInstaller::prepareRoot() const
{
    if (!QDir().mkpath(m_root))
        throw FileSystemError(EACCES, m_root);
    // The mode is set on an existing root too, since mkpath() succeeds without changing a folder
    // that is already there.
    if (::chmod(QFile::encodeName(m_root).constData(), 0700) != 0)
        throw FileSystemError(errno, m_root);
    // Backups are not this platform's concern: nothing to mark.
    const QStringList leftovers = QDir(m_root).entryList({stagingPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : leftovers)
        QDir(m_root + u'/' + name).removeRecursively();
}

// Compares the receipt with the entry and does not hash the model again. A new hash or version in
// the catalog therefore makes an older install count as absent.
std::optional<QString> AIModelInstaller::installedModelPath(const AIModelResource &entry) const
{
    const QString folder = directory(entry);
    QFile receiptFile(folder + u'/' + receiptName);
    if (!receiptFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument receipt = QJsonDocument::fromJson(receiptFile.readAll());
    const QJsonValue sha256 = receipt.object().value(QStringLiteral("sha256"));
    const QJsonValue version = receipt.object().value(QStringLiteral("version"));
    // Damaged JSON needs no branch of its own: it parses to a null document, whose values are
    // undefined and fail isString().
    if (!sha256.isString() || !version.isString() || sha256.toString() != entry.sha256
        || version.toString() != entry.version)
        return std::nullopt;
    const QString model = folder + u'/' + compiledName;
    const QFileInfo modelFile(model + u'/' + compiledModelFileName());
    if (!modelFile.isFile() || modelFile.size() < 1)
        return std::nullopt;
    return model;
}

void AIModelInstaller::remove(const AIModelResource &entry) const
{
    QDir(directory(entry)).removeRecursively();
}

// Reads until read() returns 0 and counts what it hashed, so the size and the digest describe the
// same bytes. The count is optional: pass null to skip it.
QString AIModelInstaller::fileSha256(const QString &path, qint64 *byteCount, const CancellationToken &cancellation)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(file.exists() ? EACCES : ENOENT, path);
    // libcrypto's SHA-256 uses the processor's SHA instructions where it has
    // them, which QCryptographicHash does not.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    QByteArray chunk(hashChunk, Qt::Uninitialized);
    qint64 count = 0;
    for (;;) {
        const qint64 read = file.read(chunk.data(), hashChunk);
        if (read < 0)
            throw FileSystemError(EIO, path);
        if (read == 0)
            break;
        // Checked after the read and before the hashing, so a cancelled call gives up at the next
        // chunk and leaves byteCount untouched.
        cancellation.throwIfCancelled();
        EVP_DigestUpdate(hash.get(), chunk.constData(), size_t(read));
        count += read;
    }
    if (byteCount)
        *byteCount = count;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), digest, &length);
    // The 32 digest bytes become 64 lower-case characters, the form the catalog rules demand, so
    // install() can compare the strings directly.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// The order matters: nothing is parsed before the hash matches, nothing is moved before the
// compile and the receipt are complete, and the archive is dropped only after the move.
QString AIModelInstaller::install(const AIModelResource &entry, const QString &archive, const PhaseReport &phase,
                                  const CancellationToken &cancellation) const
{
    cancellation.throwIfCancelled();
    if (phase)
        phase(AIModelState::Phase::verifying);
    qint64 byteCount = 0;
    const QString digest = fileSha256(archive, &byteCount, cancellation);
    if (byteCount != entry.bytes || digest != entry.sha256) {
        QFile::remove(archive);
        throw AIModelError::invalidDownload();
    }
    validateModelArchive(archive, entry);
    if (phase)
        phase(AIModelState::Phase::installing);

    // The staging folder lies under the root so that the final rename stays within one file
    // system, where it can be a single step. Its destructor cleans up after a throw as well as
    // after success.
    const StagingFolder staging(m_root + u'/' + stagingPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString source = staging.path() + QStringLiteral("/source");
    if (!QDir().mkpath(source))
        throw FileSystemError(EACCES, source);
    unpack(entry, archive, source);
    cancellation.throwIfCancelled();

    const QString ready = staging.path() + QStringLiteral("/ready");
    // Nothing here creates the ready folder, so the compile step has to. Without it the receipt
    // below cannot be opened.
    m_compile(source + u'/' + entry.packageName, ready + u'/' + compiledName);
    // Written after the compile, so a receipt stands for a finished model. QSaveFile puts the file
    // under its name only at commit().
    QSaveFile receipt(ready + u'/' + receiptName);
    const QByteArray receiptText = QJsonDocument(QJsonObject{{"sha256", entry.sha256}, {"version", entry.version}})
                                       .toJson(QJsonDocument::Compact);
    if (!receipt.open(QIODevice::WriteOnly) || receipt.write(receiptText) != receiptText.size() || !receipt.commit())
        throw FileSystemError(EIO, receipt.fileName());
    // The last point at which a cancellation is noticed; from here on the install runs to its end.
    cancellation.throwIfCancelled();

    // Only the parent is created. Creating the version folder too would make the plain rename
    // below fail with EEXIST.
    const QString modelFolder = m_root + u'/' + entry.id.rawValue();
    if (!QDir().mkpath(modelFolder))
        throw FileSystemError(EACCES, modelFolder);
    moveIntoPlace(ready, directory(entry));
    QFile::remove(archive);
    // Asking the lookup itself ensures that the returned path is one it accepts, for example that
    // the compiled file is not empty.
    const std::optional<QString> installed = installedModelPath(entry);
    if (!installed)
        throw AIModelError::invalidModel();
    return *installed;
}

// Tries a rename that refuses an existing target, and falls back to exchanging the two folders. In
// both cases the target name leads to a complete folder, old or new, once it exists.
void AIModelInstaller::moveIntoPlace(const QString &ready, const QString &target) const
{
    const QByteArray from = QFile::encodeName(ready);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EEXIST)
        throw FileSystemError(errno, target);
    // An earlier install of the same entry: swap it out whole, then drop it
    // (it now lies in the staging folder, which goes away with it).
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0)
        throw FileSystemError(errno, target);
    QDir(ready).removeRecursively();
}

// Writes the archive's files below source and accepts the result only if their sizes add up
// exactly to entry.unpackedBytes. A throw leaves partial files behind, which the caller's staging
// folder removes.
void AIModelInstaller::unpack(const AIModelResource &entry, const QString &archivePath, const QString &source) const
{
    const std::unique_ptr<archive, ArchiveReader> reader(archive_read_new());
    if (!reader)
        throw AIModelError::invalidDownload();
    // ZIP is the one format enabled, so an archive of another kind fails to open or to yield a
    // header.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        throw AIModelError::invalidDownload();

    QByteArray buffer(1 << 16, Qt::Uninitialized);
    int64_t written = 0;
    archive_entry *item = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &item)) == ARCHIVE_OK) {
        const char *utf8Name = archive_entry_pathname_utf8(item);
        const QString name = QString::fromUtf8(utf8Name ? utf8Name : "");
        // Every name is checked again here: the central directory was
        // checked, but the unpacking may follow the local headers.
        if (!utf8Name || !isModelArchiveEntryName(name, entry.packageName))
            throw AIModelError::invalidDownload();
        const QString path = source + u'/' + name;
        const mode_t type = archive_entry_filetype(item);
        if (type == AE_IFDIR) {
            if (!QDir().mkpath(path))
                throw AIModelError::invalidDownload();
            continue;
        }
        // Symbolic links, devices and other special entries are refused, as is a regular file
        // whose name looks like a folder.
        if (type != AE_IFREG || name.endsWith(u'/'))
            throw AIModelError::invalidDownload();
        // An archive may list a file without listing its folders, so the parents are created here.
        if (!QDir().mkpath(QFileInfo(path).path()))
            throw AIModelError::invalidDownload();
        // O_EXCL makes a second entry of the same name fail instead of overwriting the first, and
        // O_NOFOLLOW refuses a link in the last part of the path.
        FileDescriptor file(::open(QFile::encodeName(path).constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0)
            throw AIModelError::invalidDownload();
        // -1 means that the entry states no size; then only the total limits it.
        const int64_t declared = archive_entry_size_is_set(item) ? archive_entry_size(item) : -1;
        int64_t entryWritten = 0;
        for (;;) {
            const la_ssize_t read = archive_read_data(reader.get(), buffer.data(), size_t(buffer.size()));
            if (read < 0)
                throw AIModelError::invalidDownload();
            if (read == 0)
                break;
            // Counted before the write, so the disk does not receive more than the declared total.
            // With unpackedBytes at 100000, reads of 65536 and 34464 bytes pass, and one more byte
            // throws unwritten.
            entryWritten += read;
            written += read;
            // A bomb stops at its first byte past what the catalog declares.
            if (written > entry.unpackedBytes || (declared >= 0 && entryWritten > declared))
                throw AIModelError::invalidDownload();
            if (!writeAll(file.get(), buffer.constData(), size_t(read)))
                throw FileSystemError(errno, path);
        }
        // Some file systems report a failed write only on closing, so the result counts.
        if (!file.close())
            throw FileSystemError(errno, path);
    }
    // A libarchive warning also ends the loop, and is refused here because it is not ARCHIVE_EOF.
    // The size test catches archives that hold less than declared.
    if (status != ARCHIVE_EOF || written != entry.unpackedBytes)
        throw AIModelError::invalidDownload();
}
