/*
 * Runs the compression service on real files in a test folder. stage() makes a candidate in a
 * private snapshot folder, apply() puts it in place under the chosen output rule, and revert()
 * undoes or redoes the resulting change. Each step passes its outcome to the next: the staged
 * value goes to apply(), and the change it returns goes to revert(), which returns a new change
 * for the opposite direction. Recorded file versions tie the steps together, so a file altered in
 * between is refused. After failures the tests also look for leftovers and for damage to the
 * user's files.
 */
#include "CompressionTestFiles.h"

#include "compression/service/CompressionError.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "platform/ContentType.h"
#include "platform/FileSystem.h"
#include "platform/TemporaryFolder.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utime.h>

namespace {

using namespace CompressionTestFiles;

// Adds to the service fixture the shared options and the two checks on what is left on disk: the
// names in a folder and the recovery marker.
class CompressionApply : public CompressionServiceTest
{
protected:
    // Options of a quick candidate that is always smaller than the test
    // pattern written at quality 0.9 or as PNG.
    static CompressionOptions smallJPEG(CompressionOutput output)
    {
        CompressionOptions options;
        options.preset = CompressionPreset::small;
        options.format = CompressionFormat::jpeg;
        // The folder is left unset, so a test that writes to CompressionOutput::folder has to fill
        // it in. The refusal of a missing folder relies on this.
        options.output = output;
        return options;
    }

    // Hidden entries are included, so a temporary file left behind under a dotted name makes a
    // comparison fail. Subfolders are listed by name but not entered.
    QStringList entries(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The marker stands in the snapshot folder while that folder holds the only copy of an
    // overwritten original. Its name is joined without a separator, so directory() has to end with
    // a slash.
    bool keepsTheOriginal(const StagedCompression &staged) const
    {
        return QFileInfo::exists(staged.snapshots->directory().toLocalFile() + TemporaryFolder::recoveryMarkerName());
    }
};

struct SaveCase
{
    const char *name;
    const char *source;
    CompressionOutput output;
    // After apply, relative to the test folder.
    const char *target;
    // The names in the test folder followed by those in \"out\". In the folder case, {\"out\",
    // \"photo.png\", \"photo.jpeg\"} means that photo.jpeg lies inside \"out\" and the other two
    // beside each other.
    QStringList applied;
};

// Googletest finds this by argument type when it prints a parameter. Without it a failure would
// show the raw bytes of the struct.
void PrintTo(const SaveCase &value, std::ostream *out)
{
    *out << value.name;
}

class CompressionSaveMethods : public CompressionApply, public ::testing::WithParamInterface<SaveCase>
{
};

TEST_P(CompressionSaveMethods, ApplyUndoAndRedoByteForByte)
{
    const SaveCase &row = GetParam();
    // Created for each case, whether or not the output goes there, so that \"out\" appears in all
    // the expected lists.
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("out")));
    const bool isPNG = QString::fromLatin1(row.source).endsWith(QLatin1String(".png"));
    write(path(row.source), image(isPNG ? ContentType::png : ContentType::jpeg, 200, 150));
    const QByteArray original = read(path(row.source));
    CompressionOptions options = smallJPEG(row.output);
    options.folder = url(path("out"));

    // Held in an optional so that it can be destroyed halfway through the test, while the change
    // it led to lives on.
    std::optional<StagedCompression> staged = stage(row.source, options);
    // Read before apply(), so the written file is compared with what staging produced and not with
    // something apply() may have altered.
    const QByteArray candidate = read(staged->snapshots->compressed().toLocalFile());
    const CompressionResult result = apply(*staged, options);
    ASSERT_EQ(result.kind, CompressionResult::Kind::completed);
    const CompressionChange applied = *result.change;
    EXPECT_EQ(applied.target, url(path(row.target)));
    EXPECT_EQ(applied.overwrote, row.output == CompressionOutput::overwrite);
    EXPECT_EQ(result.before, quint64(original.size()));
    EXPECT_EQ(result.after, quint64(candidate.size()));
    EXPECT_EQ(applied.version, version(path(row.target)));
    EXPECT_EQ(read(path(row.target)), candidate);
    EXPECT_EQ(entries(root) + entries(path("out")), row.applied);
    // An overwrite either replaces the source or removes it in favour of the new name, so its old
    // bytes can be expected only for the other outputs.
    if (row.output != CompressionOutput::overwrite) {
        EXPECT_EQ(read(path(row.source)), original);
    }
    EXPECT_EQ(keepsTheOriginal(*staged), row.output == CompressionOutput::overwrite);
    // The change keeps the folder once the staged value is gone.
    staged.reset();

    // True means undo and false redo. Undo has to bring the folder back to its first state, with
    // the target gone where its name differs from the source's.
    const CompressionChange undone = revert(applied, true);
    EXPECT_EQ(entries(root) + entries(path("out")), QStringList({"out", row.source}));
    EXPECT_EQ(read(path(row.source)), original);
    // After an undone overwrite the version describes the restored source, which redo will
    // replace. After an undone new file nothing is left to describe, so the version is empty.
    if (applied.overwrote) {
        EXPECT_EQ(undone.version, version(path(row.source)));
    } else {
        EXPECT_FALSE(undone.version);
    }
    // The original is back in its own place, so the snapshot is no longer its only copy and the
    // marker goes.
    EXPECT_FALSE(QFileInfo::exists(applied.snapshots->directory().toLocalFile()
                                   + TemporaryFolder::recoveryMarkerName()));

    // Redo takes the change that undo returned, not the first one, because the version in it
    // matches the files as they are now. The redone change again carries the version of the file
    // just written.
    const CompressionChange redone = revert(undone, false);
    EXPECT_EQ(entries(root) + entries(path("out")), row.applied);
    EXPECT_EQ(read(path(row.target)), candidate);
    EXPECT_EQ(redone.version, version(path(row.target)));
}

// An overwrite in a new format changes the extension, so photo.png becomes photo.jpeg, while
// photo.jpg already fits JPEG and keeps its name. The case names become part of the test names,
// where googletest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionSaveMethods,
    ::testing::Values(
        SaveCase{"overwriteAsANewFormat", "photo.png", CompressionOutput::overwrite, "photo.jpeg",
                 {"out", "photo.jpeg"}},
        SaveCase{"overwriteInPlace", "photo.jpg", CompressionOutput::overwrite, "photo.jpg", {"out", "photo.jpg"}},
        SaveCase{"suffix", "photo.png", CompressionOutput::suffix, "photo_compressed.jpeg",
                 {"out", "photo.png", "photo_compressed.jpeg"}},
        SaveCase{"folder", "photo.png", CompressionOutput::folder, "out/photo.jpeg",
                 {"out", "photo.png", "photo.jpeg"}}),
    [](const ::testing::TestParamInfo<SaveCase> &info) { return std::string(info.param.name); });

TEST_F(CompressionApply, OnlyASmallerCandidateIsWritten)
{
    write(path("photo.jpg"), image(ContentType::jpeg, 120, 90));
    const QByteArray original = read(path("photo.jpg"));
    const CompressionOptions options = smallJPEG(CompressionOutput::suffix);
    StagedCompression staged = stage("photo.jpg", options);
    const QString candidate = staged.snapshots->compressed().toLocalFile();

    // A candidate of the source's own size is skipped; one byte less is written.
    write(candidate, QByteArray(original.size(), 'x'));
    // The recorded version has to follow each rewrite of the candidate, since it belongs to the
    // file that staging made. The filler bytes are no JPEG, so apply() decides by size without
    // decoding.
    staged.encoded = version(candidate);
    CompressionResult result = apply(staged, options);
    EXPECT_EQ(result.kind, CompressionResult::Kind::skipped);
    EXPECT_EQ(result.before, quint64(original.size()));
    EXPECT_EQ(result.after, quint64(original.size()));
    EXPECT_EQ(strayEntries(root, {"photo.jpg"}), QStringList());

    write(candidate, QByteArray(original.size() - 1, 'x'));
    staged.encoded = version(candidate);
    result = apply(staged, options);
    EXPECT_EQ(result.kind, CompressionResult::Kind::completed);
    EXPECT_EQ(result.after, quint64(original.size() - 1));

    // Without a recorded version there is no candidate to apply. The result is skipped, although
    // the smaller file still lies in the snapshot folder.
    staged.encoded.reset();
    EXPECT_EQ(apply(staged, options).kind, CompressionResult::Kind::skipped);
    EXPECT_EQ(read(path("photo.jpg")), original);
}

TEST_F(CompressionApply, ASourceTouchedSinceStagingIsLeftAlone)
{
    write(path("photo.jpg"), image(ContentType::jpeg, 120, 90));
    const CompressionOptions options = smallJPEG(CompressionOutput::overwrite);
    const StagedCompression staged = stage("photo.jpg", options);
    const QByteArray original = read(path("photo.jpg"));
    // Changes the timestamps alone; size and content stay as they were. The version therefore has
    // to take in the time and not just the size.
    struct utimbuf times{1'000'000'000, 1'000'000'000};
    ASSERT_EQ(::utime(QFile::encodeName(path("photo.jpg")).constData(), &times), 0);

    const std::optional<ExportError> error = thrown<ExportError>([&] { apply(staged, options); });
    EXPECT_EQ(error, ExportError::changed());
    EXPECT_EQ(read(path("photo.jpg")), original);
    // The refusal comes before the original is set aside, so no marker is left to call for a
    // recovery that is not needed.
    EXPECT_FALSE(keepsTheOriginal(staged));
}

TEST_F(CompressionApply, ASuffixNameInUseIsNumberedAndLeftAlone)
{
    write(path("photo.jpg"), image(ContentType::jpeg, 120, 90));
    write(path("photo_compressed.jpeg"), "someone else's");
    const CompressionOptions options = smallJPEG(CompressionOutput::suffix);
    const CompressionResult result = apply(stage("photo.jpg", options), options);
    ASSERT_TRUE(result.change);
    // The number goes before the extension and starts at 2, the taken name counting as the first.
    EXPECT_EQ(result.change->target, url(path("photo_compressed 2.jpeg")));
    EXPECT_EQ(read(path("photo_compressed.jpeg")), "someone else's");
}

struct InvalidCase
{
    const char *name;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing. Each one spoils a single field of otherwise valid options.
    void (*change)(CompressionOptions &);
    const char *message;
};

void PrintTo(const InvalidCase &value, std::ostream *out)
{
    *out << value.name;
}

class CompressionInvalidOptions : public CompressionApply, public ::testing::WithParamInterface<InvalidCase>
{
};

// Each rule names its own fix: only a missing folder asks for a folder.
TEST_P(CompressionInvalidOptions, AreRefusedWithTheirOwnMessage)
{
    write(path("photo.jpg"), image(ContentType::jpeg, 120, 90));
    const QByteArray original = read(path("photo.jpg"));
    const CompressionOptions valid = smallJPEG(CompressionOutput::overwrite);
    // Staged with the valid options and applied with the spoiled ones, so the refusal has to come
    // from apply() itself.
    const StagedCompression staged = stage("photo.jpg", valid);
    CompressionOptions options = valid;
    GetParam().change(options);
    try {
        apply(staged, options);
        // Reached only when apply() accepts the options. It records a failure without throwing, so
        // the checks on the files still run.
        ADD_FAILURE() << "applied";
    } catch (const LocalizedError &error) {
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(GetParam().message));
    }
    EXPECT_EQ(read(path("photo.jpg")), original);
    EXPECT_EQ(strayEntries(root, {"photo.jpg"}), QStringList());
}

// Each value lies just outside its range: a quality of 0 is below 1%, 49,999 bytes is one short of
// 50 KB, and a side of 0 is below 1. The last case asks for folder output while no folder is set.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionInvalidOptions,
    ::testing::Values(
        InvalidCase{"quality", [](CompressionOptions &o) { o.customQuality = 0.0; },
                    "Choose a quality from 1% to 100%."},
        InvalidCase{"target", [](CompressionOptions &o) { o.targetBytes = 49'999; },
                    "Enter a size from 50 KB to 100 MB."},
        InvalidCase{"longestSide", [](CompressionOptions &o) { o.maximumDimension = 0; },
                    "Enter a whole number from 1 to 32768."},
        InvalidCase{"folder", [](CompressionOptions &o) { o.output = CompressionOutput::folder; },
                    "Choose an output folder."}),
    [](const ::testing::TestParamInfo<InvalidCase> &info) { return std::string(info.param.name); });

// A write that fails for want of room, in the cache while the candidate is
// made or beside the destination while it is copied there, is reported for
// the user's file with the system's reason: never the program's private
// folders, never an encoding failure that hides the reason.
TEST_F(CompressionApply, AWriteThatFailsIsReportedForTheUserFileWithItsReason)
{
    // The size limit makes a write fail with EFBIG, so the message has to end with the system's
    // text for that error, after the user's file name in curly quotes.
    const QString expected = QStringLiteral("“photo.jpg”: ") + QString::fromLocal8Bit(std::strerror(EFBIG));
    const auto failure = [](const std::function<void()> &work) {
        try {
            work();
        } catch (const LocalizedError &error) {
            return error.localizedDescription();
        }
        // Returned when the work succeeds. It can never equal the expected message, so a missing
        // failure shows up in the comparison.
        return QStringLiteral("no failure");
    };
    write(path("photo.jpg"), noiseJPEG(240, 180, withLocation()));
    const qint64 sourceBytes = QFileInfo(path("photo.jpg")).size();

    // A PNG of noise is much larger than its JPEG: the private copy of the
    // source fits, the candidate does not.
    CompressionOptions png = smallJPEG(CompressionOutput::overwrite);
    png.format = CompressionFormat::png;
    EXPECT_EQ(failure([&] {
                  // The limit lives inside the lambda and ends with it, before the checks and the
                  // later steps that write larger files. The 4096 bytes of slack let the private
                  // copy of the source through.
                  const FileSizeLimit limit(rlim_t(sourceBytes + 4096));
                  stage("photo.jpg", png);
              }),
              expected);

    // The JPEG candidate is smaller than the source; its copy beside the
    // destination is cut short.
    const CompressionOptions jpeg = smallJPEG(CompressionOutput::overwrite);
    const StagedCompression staged = stage("photo.jpg", jpeg);
    ASSERT_TRUE(staged.encoded.has_value());
    EXPECT_EQ(failure([&] {
                  // Half the candidate's size lets the copy begin but not finish. The checks below
                  // then want the source at its full size and no partial file beside it.
                  const FileSizeLimit limit(rlim_t(staged.encoded->size / 2));
                  apply(staged, jpeg);
              }),
              expected);
    EXPECT_EQ(QFileInfo(path("photo.jpg")).size(), sourceBytes);
    EXPECT_EQ(entries(root), QStringList{QStringLiteral("photo.jpg")});

    // Undo copies the original beside the compressed file.
    const CompressionResult applied = apply(staged, jpeg);
    ASSERT_TRUE(applied.change.has_value());
    EXPECT_EQ(failure([&] {
                  // Undo has to write all the source's bytes, so half of them is too little. The
                  // compressed file must stay in place, as it is replaced only once the copy is
                  // complete.
                  const FileSizeLimit limit(rlim_t(sourceBytes / 2));
                  revert(*applied.change, true);
              }),
              expected);
    EXPECT_EQ(QFileInfo(path("photo.jpg")).size(), qint64(staged.encoded->size));
    EXPECT_EQ(entries(root), QStringList{QStringLiteral("photo.jpg")});
}

TEST_F(CompressionApply, RevertRefusesFilesThatChanged)
{
    write(path("photo.png"), image(ContentType::png, 120, 90));
    const CompressionOptions suffix = smallJPEG(CompressionOutput::suffix);
    const CompressionChange applied = *apply(stage("photo.png", suffix), suffix).change;

    // The user edited the new file: undo leaves it.
    write(path("photo_compressed.jpeg"), "edited");
    EXPECT_EQ(thrown<ExportError>([&] { revert(applied, true); }), ExportError::changed());
    EXPECT_EQ(read(path("photo_compressed.jpeg")), "edited");

    // Redo finds its name taken by another file.
    QFile::remove(path("photo_compressed.jpeg"));
    // Built by hand in the form that undoing a new file returns: the same change with no version.
    // An empty version tells redo to expect the name to be free.
    CompressionChange undone = applied;
    undone.version.reset();
    write(path("photo_compressed.jpeg"), "another");
    EXPECT_EQ(thrown<ExportError>([&] { revert(undone, false); }), ExportError::changed());
    EXPECT_EQ(read(path("photo_compressed.jpeg")), "another");

    // Undoing a missing new file reports the file system's error.
    QFile::remove(path("photo_compressed.jpeg"));
    // The change still has a version but its file is gone. That is reported as a file system
    // error, unlike a file that exists with other content.
    EXPECT_TRUE(thrown<FileSystemError>([&] { revert(applied, true); }));

    // An overwrite without a version touches nothing.
    const CompressionOptions overwrite = smallJPEG(CompressionOutput::overwrite);
    // The suffix output left photo.png in place, so it can be staged a second time, now to be
    // replaced by photo.jpeg.
    CompressionChange replaced = *apply(stage("photo.png", overwrite), overwrite).change;
    const QByteArray written = read(path("photo.jpeg"));
    replaced.version.reset();
    EXPECT_EQ(thrown<ExportError>([&] { revert(replaced, true); }), ExportError::changed());
    EXPECT_EQ(read(path("photo.jpeg")), written);
    // The refused undo has not brought the original back either: both names are as the overwrite
    // left them.
    EXPECT_FALSE(QFileInfo::exists(path("photo.png")));
}

} // namespace
