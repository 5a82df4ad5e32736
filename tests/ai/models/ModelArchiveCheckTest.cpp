/*
 * Checks which ZIP archives validateModelArchive accepts as a model package. Each table case
 * starts from one valid archive, applies a single edit function, writes the result into a
 * temporary folder and validates it against a catalog entry. A refusal has to be exactly the
 * invalid-download error, so another failure does not pass for one. A separate test covers files
 * too short to be a ZIP, and files that do not exist.
 */
#include "ZipWriter.h"

#include "ai/models/AIModelError.h"
#include "ai/models/ModelArchiveCheck.h"
#include "model/errors/FileSystemError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString package = QStringLiteral("Pkg.mlpackage");

// A valid archive of a folder and two files, 10 bytes unpacked.
ZipArchive validArchive()
{
    ZipArchive archive;
    archive.entries = {zipFolder(package + "/"), zipFile(package + "/model.onnx", "abcdef"),
                       zipFile(package + "/Data/x.bin", "1234")};
    return archive;
}

// Sets the id, package name and unpacked size; the other fields keep their defaults in every case.
// The default of 10 is the 6 bytes of model.onnx plus the 4 of x.bin, the folder adding none.
AIModelResource entryFor(int64_t unpackedBytes = 10)
{
    AIModelResource entry;
    entry.id = LocalAIModel::erase;
    entry.packageName = package;
    entry.unpackedBytes = unpackedBytes;
    return entry;
}

struct ArchiveCase
{
    const char *name;
    std::function<void(ZipArchive &)> change;
    bool accepted;
    // What the catalog claims, not what the archive holds. Passing 11 or 9 with an untouched
    // archive gives a mismatch of one byte either way.
    int64_t unpackedBytes = 10;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const ArchiveCase &c, std::ostream *os) { *os << c.name; }

class ModelArchiveCheckTable : public testing::TestWithParam<ArchiveCase>
{
};

TEST_P(ModelArchiveCheckTable, AcceptsOrRefusesTheArchive)
{
    const ArchiveCase &c = GetParam();
    QTemporaryDir folder;
    ZipArchive archive = validArchive();
    c.change(archive);
    const QString path = folder.filePath("a.zip");
    ASSERT_TRUE(archive.write(path));
    if (c.accepted) {
        EXPECT_NO_THROW(validateModelArchive(path, entryFor(c.unpackedBytes)));
        return;
    }
    // Compares the error value as well as its type: an AIModelError of another kind fails the test
    // too.
    try {
        validateModelArchive(path, entryFor(c.unpackedBytes));
        ADD_FAILURE() << "accepted";
    } catch (const AIModelError &error) {
        EXPECT_EQ(error, AIModelError::invalidDownload());
    }
}

// The entry for model.onnx, by reference so that edits reach the archive. It needs at least two
// entries, so it cannot follow a clear().
ZipEntry &second(ZipArchive &a) { return a.entries[1]; }

// Fills the archive with count - 1 empty files and one of 10 bytes. The total stays at 10 whatever
// the count, so 999 against 1000 entries tests the number of entries and not the size.
std::function<void(ZipArchive &)> manyFiles(int count)
{
    return [count](ZipArchive &a) {
        a.entries.clear();
        for (int i = 0; i < count - 1; ++i)
            a.entries.append(zipFile(package + QStringLiteral("/f%1").arg(i), {}));
        a.entries.append(zipFile(package + "/last", "0123456789"));
    };
}

// Edits that rename an entry keep the 10 unpacked bytes, so the size cannot be what refuses them.
// For the same reason the case with no entries claims 0 bytes. The comment case embeds a complete
// 22-byte end record, 4 signature bytes and 18 zeros, followed by "tail": a search from the end of
// the file meets it first, but its comment length of 0 does not account for the 4 bytes after it.
const ArchiveCase archiveCases[] = {
    {"valid", [](ZipArchive &) {}, true},
    {"package folder alone with its slash", [](ZipArchive &a) { a.entries = {zipFolder(package + "/"), zipFile(package + "/m", "0123456789")}; }, true},
    {"dot-dot at the start", [](ZipArchive &a) { second(a).name = package + "/../x"; }, false},
    {"dot-dot in the middle", [](ZipArchive &a) { second(a).name = package + "/a/../../x"; }, false},
    {"dot-dot at the end", [](ZipArchive &a) { second(a).name = package + "/a/.."; }, false},
    {"three dots and a leading dot", [](ZipArchive &a) { second(a).name = package + "/.../.hidden"; }, true},
    {"backslash", [](ZipArchive &a) { second(a).name = package + "/a\\b"; }, false},
    {"NUL in the name", [](ZipArchive &a) { second(a).name = package + QStringLiteral("/a") + QChar(0) + "b"; }, false},
    {"package name without its slash", [](ZipArchive &a) { a.entries[0] = zipFolder(package); }, false},
    {"second top folder", [](ZipArchive &a) { a.entries.append(zipFolder("__MACOSX/")); }, false},
    {"symbolic link", [](ZipArchive &a) { second(a).unixMode = 0120777; }, false},
    {"encrypted", [](ZipArchive &a) { second(a).flags = 1; }, false},
    {"method 8", [](ZipArchive &a) { second(a).method = 8; }, true},
    {"method 12", [](ZipArchive &a) { second(a).method = 12; }, false},
    {"method 14", [](ZipArchive &a) { second(a).method = 14; }, false},
    {"999 entries", manyFiles(999), true},
    {"1000 entries", manyFiles(1000), false},
    {"ZIP64 marker", [](ZipArchive &a) { a.declaredEntryCount = 0xFFFF; }, false},
    {"no entries", [](ZipArchive &a) { a.entries.clear(); }, false, 0},
    {"bytes after the end record", [](ZipArchive &a) { a.trailing = "junk"; }, false},
    {"comment holding an end-record signature",
     [](ZipArchive &a) { a.comment = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0') + "tail"; }, true},
    {"sizes one byte short", [](ZipArchive &) {}, false, 11},
    {"sizes one byte over", [](ZipArchive &) {}, false, 9},
    {"bytes after the last central header", [](ZipArchive &a) { a.directoryPadding = "xx"; }, false},
    {"declared size differing from the data", [](ZipArchive &a) { second(a).declaredSize = 7; }, false},
};

INSTANTIATE_TEST_SUITE_P(Archives, ModelArchiveCheckTable, testing::ValuesIn(archiveCases),
                         [](const testing::TestParamInfo<ArchiveCase> &info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must be unique: "999 entries" becomes
                             // "999_entries". Two case names that differ only in punctuation would
                             // clash.
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(ModelArchiveCheck, RefusesAFileShorterThanAnEndRecord)
{
    QTemporaryDir folder;
    QFile file(folder.filePath("short.zip"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The fixed part of a ZIP end record is 22 bytes, so 21 is the longest file that cannot hold
    // one.
    file.write(QByteArray(21, 'P'));
    // Closing flushes the bytes to disk before the validation opens the file by name.
    file.close();
    EXPECT_THROW(validateModelArchive(file.fileName(), entryFor()), AIModelError);
    EXPECT_THROW(validateModelArchive(folder.filePath("missing.zip"), entryFor()), FileSystemError);
}

} // namespace
