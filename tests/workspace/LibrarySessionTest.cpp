/*
 * Builds LibrarySession values from files, folders and links in a temporary directory and checks
 * which images are taken, in which order, with how many leases, and which error is thrown when
 * nothing opens. The constructor scans folders, probes the candidates through a Reader and decodes
 * until one of them gives a preview; that image becomes the active asset. A Reader that counts or
 * fails on purpose makes these steps visible. The edit tests start from a hand-built session of
 * two assets and check what relocating, moving and replacing assets keep or drop.
 */
#include "workspace/LibrarySession.h"

#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "model/loading/ImageLoader.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::fileNames;
using TestFiles::fileUrl;

// A failed ASSERT leaves only this function, which is why it returns void; the caller goes on with
// the test already marked as failed.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Encoded once and then reused, since one test alone writes these bytes to more than 500 files.
const QByteArray &smallJpeg()
{
    static const QByteArray bytes = TestImages::encode(TestImageSpec{32, 24, QStringLiteral("jpg")});
    return bytes;
}

// The overload for assets, beside the one from TestFiles that serves the plain file lists of
// imageFiles().
QStringList fileNames(const QList<ImageAsset> &assets)
{
    QStringList names;
    for (const ImageAsset &asset : assets)
        names.append(asset.url.fileName());
    return names;
}

// The standard reader, counting what it reads.
struct CountingReader
{
    // The functions of a reader hold copies of these pointers, so the counts can be read here
    // however often the reader itself is copied. They are atomic so that calls from several
    // threads would be counted correctly.
    std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);

    LibrarySession::Reader reader() const
    {
        const LibrarySession::Reader standard = LibrarySession::Reader::standard();
        return LibrarySession::Reader{
            [probes = probes, standard](const QUrl &url, const QString &id) {
                // Counted before the call, so a probe that throws is included; the decodes below
                // work the same way.
                ++*probes;
                return standard.probe(url, id);
            },
            [decodes = decodes, standard](const QUrl &url, std::optional<int> size, const CancellationToken &token) {
                ++*decodes;
                return standard.decodePreview(url, size, token);
            }};
    }
};

// Runs `build` on another thread; when it has not finished after a while it
// is stuck opening `fifo`, which a writer then releases so the test can fail
// instead of hanging.
template<typename Build>
void expectFinishesWithoutBlocking(const QString &fifo, Build build)
{
    // The async policy forces a thread of its own. A deferred call would run only when its result
    // is asked for, and the timeout below could not catch a build that hangs.
    auto running = std::async(std::launch::async, build);
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Opening the write end frees a reader that waits in open(). O_NONBLOCK keeps this call
        // from waiting in turn: if nobody is reading, it fails, and there is nothing to close.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        running.wait();
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the build blocked on the FIFO";
    }
    // Rethrows an exception from the build, which waiting alone would not reveal.
    running.get();
}

class LibrarySessionTest : public ::testing::Test
{
protected:
    QTemporaryDir root;

    QString path(const QString &relative) const { return root.filePath(relative); }
    QString makeFolder(const QString &relative) const
    {
        QDir(root.path()).mkpath(relative);
        return path(relative);
    }
    QUrl jpeg(const QString &relative) const
    {
        writeBytes(path(relative), smallJpeg());
        return fileUrl(path(relative));
    }
    // Turns the outcome into text: the message of a LocalizedError, or "(opened)" if nothing was
    // thrown, so a row that opens by mistake gives a readable difference. Exceptions of other
    // kinds pass through and fail the test.
    QString description(const std::function<void()> &open) const
    {
        try {
            open();
        } catch (const LocalizedError &error) {
            return error.localizedDescription();
        }
        return QStringLiteral("(opened)");
    }
};

TEST_F(LibrarySessionTest, FolderGivesItsImageFilesInNameOrderWithOneLeaseAndOneDecode)
{
    const QString folder = makeFolder("photos");
    // Numbers compare by value and case is ignored, so img2 comes before img10 and IMG1 leads;
    // plain character order would put img10 before img2.
    QStringList expected = {"IMG1.jpg", "img2.jpg", "img10.jpg"};
    // The numbers 100 to 596 add 497 names to the three above, which makes the 500 probes expected
    // below.
    for (int number = 100; number < 597; ++number)
        expected.append(QStringLiteral("img%1.jpg").arg(number));
    for (const QString &name : expected)
        jpeg("photos/" + name);
    // Nothing else may be taken.
    jpeg("photos/.hidden.jpg");
    // A folder named like an image is neither taken as a file nor entered, so inner.jpg stays out
    // as well.
    makeFolder("photos/sub.jpg");
    jpeg("photos/sub.jpg/inner.jpg");
    jpeg("outside.jpg");
    // Links found in a folder are skipped, whether they lead outside or to a file that the scan
    // takes anyway.
    ASSERT_TRUE(QFile::link(path("outside.jpg"), path("photos/link.jpg")));
    ASSERT_TRUE(QFile::link(path("photos/img2.jpg"), path("photos/again.jpg")));
    const QString fifo = path("photos/pipe.jpg");
    // Opening a FIFO for reading normally waits for a writer, and none comes here. A scan that
    // opened it would hang, hence the wrapper below.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeBytes(path("photos/notes.txt"), "not an image");

    // Listed in a scrambled order on purpose: the scan sorts.
    const CountingReader counter;
    expectFinishesWithoutBlocking(fifo, [&] {
        const LibrarySession session({fileUrl(folder)}, 4096, {}, counter.reader());
        EXPECT_EQ(fileNames(session.assets), expected);
        ASSERT_EQ(session.leases.size(), 1);
        EXPECT_EQ(session.leases.first()->url(), fileUrl(folder));
        // Only the first image is decoded, for the preview; the other 499 are just probed.
        EXPECT_EQ(*counter.decodes, 1);
        EXPECT_EQ(*counter.probes, 500);
        EXPECT_EQ(session.activeAssetID, session.assets.first().id);
        EXPECT_EQ(session.activeAsset().url.fileName(), "IMG1.jpg");
        EXPECT_EQ(session.preview.url, session.assets.first().url);
        EXPECT_EQ(session.preview.image.size(), QSize(32, 24));
        EXPECT_FALSE(session.id.isNull());
    });
}

TEST_F(LibrarySessionTest, ScanSortsLikeTheFileManagerAndBreaksTiesByPath)
{
    const QString folder = makeFolder("names");
    // None of these files holds an image: the scan goes by the name alone, and readme, which has
    // no suffix, is left out.
    for (const char *name : {"b.png", "a10.png", "A2.png", "a2.png", "a1.png", "Z.PNG", "a.svg"})
        writeBytes(folder + "/" + name, "x");
    writeBytes(folder + "/readme", "x");

    // A hard link is a regular file and is listed under its own name, whereas the symbolic link
    // below is skipped. The scan does not merge names of the same file; that happens when a
    // session is built.
    ASSERT_EQ(::link(QFile::encodeName(folder + "/b.png"), QFile::encodeName(folder + "/c-hard.png")), 0);
    ASSERT_EQ(::symlink("b.png", QFile::encodeName(folder + "/b-link.png")), 0);

    // "A2.png" and "a2.png" compare the same; the plain path order puts the
    // upper-case name first.
    const QStringList expected{"a.svg", "a1.png", "A2.png", "a2.png", "a10.png", "b.png", "c-hard.png", "Z.PNG"};
    EXPECT_EQ(fileNames(LibrarySession::imageFiles(fileUrl(folder))), expected);
    // A trailing slash on the folder's URL makes no difference.
    EXPECT_EQ(fileNames(LibrarySession::imageFiles(fileUrl(folder + "/"))).size(), expected.size());

    // The same images by name, each with the identity stat gives its file.
    QStringList names;
    for (const LibrarySession::FolderImage &image : LibrarySession::folderImages(fileUrl(folder))) {
        names.append(image.name);
        const FileResult<FileIdentity> identity = FileSystem::identity(folder + "/" + image.name);
        ASSERT_TRUE(identity) << qPrintable(image.name);
        EXPECT_EQ(image.identity, *identity) << qPrintable(image.name);
    }
    EXPECT_EQ(names, expected);

    try {
        // A folder that cannot be read throws with the system's error number, so it cannot be
        // mistaken for a folder without images.
        LibrarySession::imageFiles(fileUrl(path("missing")));
        FAIL() << "a missing folder was listed";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
}

TEST_F(LibrarySessionTest, AFileReachedTwiceIsTakenOnceWhereItWasFirstMet)
{
    const QString folder = makeFolder("set");
    const QUrl a = jpeg("set/a.jpg");
    jpeg("set/b.jpg");
    // Both links lie outside the folder, so they are met only when a row names them directly.
    ASSERT_EQ(::link(QFile::encodeName(path("set/a.jpg")), QFile::encodeName(path("hard.jpg"))), 0);
    ASSERT_TRUE(QFile::link(path("set/b.jpg"), path("soft.jpg")));

    struct Case
    {
        const char *name;
        QList<QUrl> urls;
        QStringList files;
        int leases;
    };
    // Files are matched by what they are, not by path: soft.jpg leads to b.jpg, so the folder
    // after it adds only a.jpg. A URL gets a lease only if it brought a new file. In "file, then
    // its folder" the folder still adds a.jpg, which makes 2; in "folder, then one of its files"
    // the file adds nothing, which leaves 1.
    const QList<Case> cases = {
        {"same folder twice", {fileUrl(folder), fileUrl(folder + "/")}, {"a.jpg", "b.jpg"}, 1},
        {"file, then its folder", {fileUrl(path("set/b.jpg")), fileUrl(folder)}, {"b.jpg", "a.jpg"}, 2},
        {"folder, then one of its files", {fileUrl(folder), a}, {"a.jpg", "b.jpg"}, 1},
        {"path written differently", {a, fileUrl(path("set/../set/a.jpg"))}, {"a.jpg"}, 1},
        {"hard link", {fileUrl(path("hard.jpg")), a}, {"hard.jpg"}, 1},
        {"symbolic link chosen directly", {fileUrl(path("soft.jpg")), fileUrl(folder)}, {"soft.jpg", "a.jpg"}, 2},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const LibrarySession session(row.urls, 4096);
        EXPECT_EQ(fileNames(session.assets), row.files);
        EXPECT_EQ(session.leases.size(), row.leases);
    }
}

TEST_F(LibrarySessionTest, FailuresReportTheFirstErrorMetWithItsText)
{
    // The folder holds only things a scan passes over: a text file, a subfolder and a link whose
    // target does not exist.
    const QString empty = makeFolder("empty");
    writeBytes(empty + "/notes.txt", "text");
    makeFolder("empty/sub");
    ASSERT_TRUE(QFile::link(path("elsewhere.jpg"), empty + "/link.jpg"));
    writeBytes(path(".secret.jpg"), smallJpeg());
    writeBytes(path("broken.jpg"), "not a jpeg");
    const QUrl web("https://example.com/photo.jpg");

    struct Case
    {
        const char *name;
        QList<QUrl> urls;
        QString text;
    };
    // The web URL and the folder without images each record an error, and the first one recorded
    // is reported. The hidden file is passed over without an error of its own, so its row ends
    // with the same text as the empty list.
    const QList<Case> cases = {
        {"no URLs", {}, "Choose an image or a folder to open."},
        {"a folder with no images", {fileUrl(empty)},
         "“empty” contains no readable images. Choose another folder or image."},
        {"a web URL only", {web}, "Choose a file on your computer."},
        {"a hidden file only", {fileUrl(path(".secret.jpg"))}, "Choose an image or a folder to open."},
        {"the first error wins", {web, fileUrl(empty)}, "Choose a file on your computer."},
        {"a chosen file that does not decode", {fileUrl(path("broken.jpg")), fileUrl(empty)},
         "“broken.jpg” could not be decoded. Choose another image."},
        {"a missing file", {fileUrl(path("gone.jpg"))}, path("gone.jpg") + ": No such file or directory"},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(description([&] { LibrarySession(row.urls, 4096); }), row.text);
    }
}

TEST_F(LibrarySessionTest, WhatOpensDropsTheErrorsMetOnTheWay)
{
    const QString folder = makeFolder("mixed");
    // Folder files that fail are skipped silently; the first that decodes
    // leads. a.jpg fails its probe, b.jpg its decode.
    writeBytes(folder + "/a.jpg", "truncated");
    jpeg("mixed/b.jpg");
    const QUrl c = jpeg("mixed/c.jpg");
    jpeg("mixed/d.jpg");
    const CountingReader counter;
    LibrarySession::Reader reader = counter.reader();
    // The capture copies the counting function before the assignment replaces it. It is called
    // first and the error thrown afterwards, so the failed decode of b.jpg is counted.
    reader.decodePreview = [counted = reader.decodePreview](const QUrl &url, std::optional<int> size,
                                                            const CancellationToken &token) {
        const OpenedImage image = counted(url, size, token);
        if (url.fileName() == QLatin1String("b.jpg"))
            throw OpenImageError::cannotDecode(url.fileName());
        return image;
    };
    const LibrarySession session({QUrl("https://example.com/x.jpg"), fileUrl(path("missing.jpg")), fileUrl(folder)},
                                 4096, {}, reader);
    // b.jpg is left out although its probe succeeded, and d.jpg is kept without having been
    // decoded.
    EXPECT_EQ(fileNames(session.assets), QStringList({"c.jpg", "d.jpg"}));
    EXPECT_EQ(session.preview.url, c);
    EXPECT_EQ(session.activeAsset().url, c);
    // Only the folder brought images; the web URL and the missing file leave no lease behind.
    EXPECT_EQ(session.leases.size(), 1);
    // a, b, c and d are probed, which makes 4; the web URL and the missing file do not get that
    // far. Decoding tries b.jpg, then c.jpg, and stops at that success, which makes 2.
    EXPECT_EQ(*counter.probes, 4);
    EXPECT_EQ(*counter.decodes, 2);
}

TEST_F(LibrarySessionTest, ChosenFilesAreProbedWhateverTheirName)
{
    // Only folder scans filter by type.
    const QUrl renamed = fileUrl(path("photo.data"));
    writeBytes(renamed.toLocalFile(), smallJpeg());
    const LibrarySession session({renamed}, 4096);
    EXPECT_EQ(fileNames(session.assets), QStringList({"photo.data"}));
}

TEST_F(LibrarySessionTest, AChosenFifoIsRefusedWithoutBlocking)
{
    const QString fifo = path("pipe.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // No folder scan filters a path that was chosen directly, so it has to be refused at a later
    // step, and without an open that waits for a writer.
    expectFinishesWithoutBlocking(fifo, [&] {
        EXPECT_EQ(description([&] { LibrarySession({fileUrl(fifo)}, 4096); }),
                  "“pipe.jpg” could not be decoded. Choose another image.");
    });
}

TEST_F(LibrarySessionTest, PreviewIsDecodedAtTheMaximumPixelSize)
{
    const QUrl large = fileUrl(path("large.png"));
    TestImages::write(large.toLocalFile(), TestImageSpec{300, 200, QStringLiteral("png")});
    const QUrl vector = fileUrl(path("shape.svg"));
    writeBytes(vector.toLocalFile(),
               R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50"/></svg>)");

    // The longer side becomes 64 and the other follows in proportion: 200 × 64 / 300 is 42.67,
    // rounded to 43. Without a limit the image keeps its 300 by 200 pixels.
    EXPECT_EQ(LibrarySession({large}, 64).preview.image.size(), QSize(64, 43));
    EXPECT_EQ(LibrarySession({large}, std::nullopt).preview.image.size(), QSize(300, 200));
    // A vector image is drawn at the limit even if that is larger than its own size: 100 by 50 at
    // 400 gives 400 by 200.
    const LibrarySession svg({vector, large}, 400);
    EXPECT_EQ(svg.preview.url, vector);
    EXPECT_EQ(svg.preview.image.size(), QSize(400, 200));
}

TEST_F(LibrarySessionTest, CancellationEndsTheBuildWhateverWasRecorded)
{
    const QUrl a = jpeg("a.jpg");
    CancellationToken cancelled;
    cancelled.cancel();
    // The token is cancelled before the build starts, so even a file that would open gives no
    // session.
    EXPECT_THROW(LibrarySession({a}, 4096, cancelled), CancelledError);

    // A probe that meets the cancellation ends the build, although an error
    // was recorded before and another file could still open.
    LibrarySession::Reader reader = LibrarySession::Reader::standard();
    reader.probe = [](const QUrl &url, const QString &id) -> ImageAsset {
        // Only b.jpg meets the cancellation; a.jpg goes to the real probe and would open if the
        // build went on.
        if (url.fileName() == QLatin1String("b.jpg"))
            throw CancelledError();
        return ImageLoader::probe(url, id);
    };
    const QUrl b = jpeg("b.jpg");
    EXPECT_THROW(LibrarySession({QUrl("https://example.com/"), b, a}, 4096, {}, reader), CancelledError);
}

class LibrarySessionEditTest : public ::testing::Test
{
protected:
    // The fields get values that an edit would visibly change: imageCount is 3, so a reset to 1
    // shows, and the optional fields are filled, so clearing them shows.
    static ImageAsset asset(const QString &id, const QString &path)
    {
        ImageAsset value;
        value.id = id;
        value.url = fileUrl(path);
        value.pixelSize = QSizeF(40, 30);
        value.imageCount = 3;
        value.sourceURL = fileUrl("/snapshots/" + id);
        value.openedVersion = FileVersion{10, {}, 7};
        value.contentTypeIdentifier = QStringLiteral("public.png");
        return value;
    }

    LibrarySession session() const
    {
        LibrarySession value;
        value.id = QUuid::createUuid();
        value.assets = {asset("a", "/pictures/a.png"), asset("b", "/pictures/b.png")};
        // The preview shows the file of b, the second and active asset. Editing b therefore
        // touches the preview, and editing a does not.
        value.preview = OpenedImage{fileUrl("/pictures/b.png"), placeholderPreviewImage(), 3,
                                    AnnotationPresentation{}};
        value.leases = {FileAccessLease::make(fileUrl("/pictures"))};
        value.activeAssetID = "b";
        return value;
    }
};

TEST_F(LibrarySessionEditTest, RelocatingKeepsTheSizeAndDropsWhatBelongedToTheOldFile)
{
    const LibrarySession original = session();
    LibrarySession edited = original;
    edited.relocateAsset("a", fileUrl("/elsewhere/a copy.png"), FileAccessLease::make(fileUrl("/elsewhere/a copy.png")));
    const ImageAsset &moved = edited.assets.first();
    EXPECT_EQ(moved.id, "a");
    EXPECT_EQ(moved.url, fileUrl("/elsewhere/a copy.png"));
    EXPECT_EQ(moved.pixelSize, QSizeF(40, 30));
    // The asset lives on in a new file, so its id and size stay. What described the old file goes:
    // source URL, opened version and content type are cleared, and the count falls from 3 to 1.
    EXPECT_EQ(moved.imageCount, 1);
    EXPECT_FALSE(moved.sourceURL);
    EXPECT_FALSE(moved.openedVersion);
    EXPECT_FALSE(moved.contentTypeIdentifier);
    EXPECT_EQ(edited.leases.size(), 2);
    EXPECT_EQ(edited.id, original.id);

    // In place: the content type stays; a lease for a held URL is not added.
    edited.relocateAsset("b", fileUrl("/pictures/b.png"), FileAccessLease::make(fileUrl("/pictures")));
    EXPECT_EQ(edited.assets.at(1).contentTypeIdentifier, QStringLiteral("public.png"));
    EXPECT_EQ(edited.assets.at(1).imageCount, 1);
    EXPECT_EQ(edited.leases.size(), 2);

    const LibrarySession before = edited;
    // An unknown id changes no asset, and the lease passed along with it is not kept either.
    edited.relocateAsset("nobody", fileUrl("/x.png"), FileAccessLease::make(fileUrl("/x.png")));
    EXPECT_EQ(edited.assets, before.assets);
    EXPECT_EQ(edited.leases.size(), 2);
}

TEST_F(LibrarySessionEditTest, MovingKeepsTheAssetAndCarriesThePreviewOfItsFile)
{
    LibrarySession edited = session();
    // The same file under a new name: unlike relocating, this keeps the image count and the opened
    // version. The preview follows because its URL was that of b before the move.
    edited.moveAsset("b", fileUrl("/pictures/renamed.png"));
    EXPECT_EQ(edited.assets.at(1).url, fileUrl("/pictures/renamed.png"));
    EXPECT_EQ(edited.assets.at(1).imageCount, 3);
    EXPECT_EQ(edited.assets.at(1).openedVersion, (FileVersion{10, {}, 7}));
    EXPECT_EQ(edited.preview.url, fileUrl("/pictures/renamed.png"));
    EXPECT_EQ(edited.preview.imageCount, 3);
    // The preview carried over to the new URL loses its annotation presentation, while one that is
    // not touched, as in the second half, keeps it.
    EXPECT_FALSE(edited.preview.annotationPresentation);
    EXPECT_EQ(edited.leases.size(), 1);

    // The preview shows another file: it stays as it is.
    LibrarySession other = session();
    other.moveAsset("a", fileUrl("/pictures/renamed.png"), FileAccessLease::make(fileUrl("/pictures/renamed.png")));
    EXPECT_EQ(other.preview.url, fileUrl("/pictures/b.png"));
    EXPECT_TRUE(other.preview.annotationPresentation);
    EXPECT_EQ(other.leases.size(), 2);
}

TEST_F(LibrarySessionEditTest, ReplacingTheAssetsKeepsTheSessionAndPicksTheActiveOne)
{
    const LibrarySession original = session();
    const QList<ImageAsset> others = {asset("c", "/other/c.png"), asset("b", "/pictures/b.png")};
    // Two of the three leases are for /other. One lease is kept for each URL, so the new session
    // holds 2.
    const QList<FileAccessLeasePointer> leases = {FileAccessLease::make(fileUrl("/other")),
                                                  FileAccessLease::make(fileUrl("/pictures")),
                                                  FileAccessLease::make(fileUrl("/other"))};

    const std::optional<LibrarySession> kept = original.replacingAssets(others, QStringLiteral("b"), leases);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, original.id);
    EXPECT_EQ(kept->preview.url, original.preview.url);
    EXPECT_EQ(kept->assets, others);
    EXPECT_EQ(kept->activeAssetID, "b");
    EXPECT_EQ(kept->leases.size(), 2);

    // a is not among the new assets, and the next call names none; in both cases the first asset,
    // c, becomes active.
    EXPECT_EQ(original.replacingAssets(others, QStringLiteral("a"), {})->activeAssetID, "c");
    EXPECT_EQ(original.replacingAssets(others, std::nullopt, {})->activeAssetID, "c");
    // An empty list gives no session at all, instead of one without an asset to make active.
    EXPECT_FALSE(original.replacingAssets({}, QStringLiteral("b"), leases));
}

TEST(LibrarySessionActiveAssetTest, FallsBackToTheFirstAsset)
{
    LibrarySession session;
    ImageAsset a;
    a.id = "a";
    ImageAsset b;
    b.id = "b";
    session.assets = {a, b};
    session.activeAssetID = "b";
    EXPECT_EQ(session.activeAsset().id, "b");
    // An id that matches no asset, as after its removal, must still lead to an image.
    session.activeAssetID = "gone";
    EXPECT_EQ(session.activeAsset().id, "a");
}

TEST(PlaceholderPreviewImageTest, IsOneTransparentPixelSharedByTheProcess)
{
    const QImage &image = placeholderPreviewImage();
    EXPECT_EQ(image.size(), QSize(1, 1));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
    // All four channels are 0, so the pixel is fully transparent.
    EXPECT_EQ(image.pixel(0, 0), 0u);
    // Compares addresses: both calls return a reference to the same object, not to equal copies.
    EXPECT_EQ(&placeholderPreviewImage(), &image);
}

} // namespace
