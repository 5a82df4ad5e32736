// Save, Save As and Export of one image: in place or through the panel,
// the refusals, the snapshot and what is left on disk.

#include "WorkspaceStoreFixture.h"

#include "compression/engine/JpegQualityEstimate.h"
#include "model/edit/ImageEditSession.h"
#include "platform/ImageDestination.h"
#include "platform/MetadataTree.h"
#include "platform/TemporaryFolder.h"
#include "platform/Vips.h"
#include "workspace/StoreTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace {

// The length is passed because the bytes contain a zero after the first word: 7 + 1 + 5 + 2 = 15.
// Without it the array would end at that zero and the rest of the note would go untested.
const QByteArray makerNote("OSTRANI\0maker\x01\x02", 15);

// A file that cannot be opened reads as empty bytes, the same answer as for an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A 64 × 48 JPEG of `quality` with a maker note.
QByteArray cameraJpeg(double quality)
{
    const QImage pixels = Vips::toQImage(TestImages::pattern({.width = 64, .height = 48}));
    ImageProperties properties;
    properties.insert(ImageProperty::exifDictionary, QVariantMap{{"MakerNote", makerNote}});
    // A failed encoding becomes empty bytes, so it shows up later, when a test opens the file, and
    // not here.
    return ImageDestination::encode(pixels, QStringLiteral("public.jpeg"), properties, quality).value_or(QByteArray());
}

// Drives a store on real files in the test folder. A test writes a file, opens and rotates it,
// runs performSave through save() and then compares the answer, the store's message, the edit
// session and the bytes on disk. Where a panel would open, the hook set by answerPanel replies
// instead and notes the call in panels.
class SavingTest : public WorkspaceStoreTest
{
protected:
    void writeBytes(const QString &name, const QByteArray &bytes)
    {
        // Truncating lets a second call replace a file that is already open in the store, which is
        // how the tests play another program. The bytes are on disk once the QFile closes at the
        // end of this function.
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Opens `names` with the real readers, shows the first and turns it left.
    void openAndRotate(const QStringList &names)
    {
        // A new store each time, so edits and sessions of an earlier call do not carry over.
        makeStore();
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(url(name));
        ASSERT_TRUE(openAndShow(urls));
        // This leaves one unsaved edit. The turn swaps the sides, so a 64 × 48 source must come
        // out as 48 × 64, and the tests tell edited output from the original by its width.
        current().applyGeometry(GeometryCommand::rotateLeft);
    }
    // Needs a shown image, as the result is dereferenced unchecked. It asks the store on each
    // call, so after Save As it gives the image with its new URL.
    ImageAsset asset() const { return *m_store->currentAsset(); }
    // Looks the session up by the identifier of the shown image, so it too needs an open image and
    // must not be called once m_store is reset.
    ImageEditSession &current() { return *store().editSession(asset().id); }

    // Runs performSave to its end.
    std::optional<bool> save(bool isSave, bool saveAs)
    {
        std::optional<bool> answer;
        // The lambda captures nothing and takes all it needs as parameters: a coroutine copies its
        // parameters into its frame, but not the captures of the lambda.
        auto run = [](WorkspaceStore *s, ImageAsset a, bool save, bool as,
                      std::optional<bool> *into) -> QCoro::Task<> { *into = co_await s->performSave(a, save, as); };
        QCoro::Task<> running = run(&store(), asset(), isSave, saveAs, &answer);
        // An ASSERT cannot be used in a function that returns a value. A run that does not finish
        // therefore returns an empty optional, which equals neither true nor false, so the
        // caller's comparison fails as well.
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer;
    }
    // Records each panel run and answers `choice`.
    void answerPanel(std::optional<ExportChoice> choice)
    {
        // An empty choice stands for a dismissed panel. Calling answerPanel again replaces the
        // reply but keeps the calls recorded so far, which is why tests with several saves look at
        // panels.last().
        store().chooseExport = [this, choice](const QUrl &file, bool isSave) {
            panels.append({file.fileName(), isSave});
            return choice;
        };
    }
    // Entries of the test folder and of the private temporary folder beyond
    // `expected` (hidden ones included).
    QStringList leftOvers(const QStringList &expected) const
    {
        // Hidden entries are listed too, so a temporary file with a leading dot would be noticed.
        QStringList entries = QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The preferences file is accepted in every test. An expected name that is absent goes
        // unnoticed here, so the tests check the existence or content of their files separately.
        for (const QString &name : expected + QStringList{QStringLiteral(".preferences.json")})
            entries.removeAll(name);
        return entries;
    }

    // The file name handed to the panel and whether it was opened for a save (true) or an export
    // (false), in order of the calls.
    QList<QPair<QString, bool>> panels;
};

TEST_F(SavingTest, SaveOfAnEditedJpegWritesInPlaceWithOneSnapshot)
{
    writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.75));
    openAndRotate({QStringLiteral("photo.jpg")});
    // If the store did open the panel, the call would be recorded and the save cancelled, so both
    // checks below would fail.
    answerPanel(std::nullopt);

    EXPECT_EQ(save(true, false), true);
    EXPECT_FALSE(store().isWriting());
    EXPECT_TRUE(panels.isEmpty());
    EXPECT_FALSE(store().errorMessage());
    EXPECT_FALSE(current().hasUnsavedEdits());
    // The file is decoded again from disk, so the size proves that the turn reached the pixels and
    // not just the session.
    const vips::VImage written = vips::VImage::new_from_file(QFile::encodeName(path("photo.jpg")));
    EXPECT_EQ(written.width(), 48);
    EXPECT_EQ(written.height(), 64);
    EXPECT_EQ(ImageDestination::typeIdentifier(readAll(path("photo.jpg"))), QStringLiteral("public.jpeg"));
    // The maker note is compared byte for byte, including its embedded zero, to show that writing
    // the edited pixels carries the metadata along.
    const std::optional<MetadataTree> tree = MetadataTree::fromFile(path("photo.jpg"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->properties().value(ImageProperty::exifDictionary).toMap().value("MakerNote").toByteArray(),
              makerNote);
    const std::optional<double> quality = estimateJPEGQuality(url("photo.jpg"));
    ASSERT_TRUE(quality);
    // The quality is an estimate from the written file, hence the tolerance.
    EXPECT_NEAR(*quality, 0.75, 0.02);

    ASSERT_TRUE(current().sourceSnapshot());
    // Copied to a local because it is compared after the second save and used again after the
    // store, and with it the session, is gone.
    const QUrl snapshot = *current().sourceSnapshot();
    EXPECT_TRUE(QFileInfo(snapshot.toLocalFile()).absolutePath().startsWith(*TemporaryFolder::temporaryDirectory()));
    // The session must hold the version of the file it just wrote. With the old version, the
    // second save below could be taken for one over a file changed outside.
    EXPECT_EQ(current().fileVersion(), FileVersion::readIfAvailable(url("photo.jpg")));

    // A second left turn makes 180 degrees in all, so the width goes 64, 48, 64.
    current().applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_EQ(save(true, false), true);
    EXPECT_EQ(current().sourceSnapshot(), snapshot) << "the first snapshot serves every later save";
    EXPECT_EQ(vips::VImage::new_from_file(QFile::encodeName(path("photo.jpg"))).width(), 64);
    EXPECT_EQ(leftOvers({QStringLiteral("photo.jpg")}), QStringList());

    // Destroying the store ends its edit sessions. The private temporary folder must then be
    // entirely empty, not merely lack this one snapshot.
    m_store.reset();
    EXPECT_FALSE(QFileInfo::exists(snapshot.toLocalFile())) << "the snapshot goes with its edit session";
    EXPECT_EQ(QDir(*TemporaryFolder::temporaryDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(SavingTest, TheDirectQualityIsTheFilesOwnWithinLimits)
{
    // The estimate is held between 0.5 and 0.92: 0.3 is raised to 0.5, 0.98 is lowered to 0.92,
    // and 0.75 lies between and is kept.
    const struct
    {
        const char *name;
        double written;
        double expected;
    } cases[] = {{"low", 0.3, 0.5}, {"middle", 0.75, 0.75}, {"high", 0.98, 0.92}};
    for (const auto &c : cases) {
        // Each case overwrites the same name, so an answer remembered by path would fail from the
        // second case on.
        writeBytes(QStringLiteral("q.jpg"), cameraJpeg(c.written));
        EXPECT_NEAR(WorkspaceStore::initialQuality(url("q.jpg")), c.expected, 0.02) << c.name;
    }
    writeImage(QStringLiteral("q.png"));
    // A PNG has no JPEG quality and a missing file cannot be read. Both get the fixed default, so
    // it is compared exactly and not within a tolerance.
    EXPECT_EQ(WorkspaceStore::initialQuality(url("q.png")), 0.9);
    EXPECT_EQ(WorkspaceStore::initialQuality(url("missing.jpg")), 0.9);
}

TEST_F(SavingTest, SaveThroughALinkWritesTheTargetAndKeepsTheLink)
{
    writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.8));
    ASSERT_TRUE(QFile::link(path("photo.jpg"), path("link.jpg")));
    // The image is opened by the name of the link, so the store has to find the target itself.
    openAndRotate({QStringLiteral("link.jpg")});

    EXPECT_EQ(save(true, false), true);
    EXPECT_FALSE(store().errorMessage());
    // Replacing the file at the opened path would leave a regular file here and the old pixels in
    // photo.jpg. The link must survive, and the target must have the turned width of 48.
    EXPECT_TRUE(QFileInfo(path("link.jpg")).isSymLink());
    EXPECT_EQ(vips::VImage::new_from_file(QFile::encodeName(path("photo.jpg"))).width(), 48);
    EXPECT_FALSE(current().hasUnsavedEdits());
    EXPECT_EQ(leftOvers({QStringLiteral("photo.jpg"), QStringLiteral("link.jpg")}), QStringList());
}

TEST_F(SavingTest, AFileThatCannotBeWrittenInPlaceGoesThroughThePanelWithTheSaveWording)
{
    // A BMP can be opened here but not saved in place, so Save has to fall back to the panel.
    ASSERT_TRUE(Vips::toQImage(TestImages::pattern({.width = 40, .height = 30})).save(path("photo.bmp"), "BMP"));
    const QByteArray original = readAll(path("photo.bmp"));
    openAndRotate({QStringLiteral("photo.bmp")});
    answerPanel(std::nullopt);

    // A dismissed panel answers false without an error message. Callers must not read false as a
    // failure that has been explained to the user.
    EXPECT_EQ(save(true, false), false);
    // The flag is true because the panel was reached through Save, although it is the same panel
    // that an export uses.
    EXPECT_EQ(panels, (QList<QPair<QString, bool>>{{QStringLiteral("photo.bmp"), true}}));
    EXPECT_FALSE(store().errorMessage()) << "a dismissed panel shows nothing";
    EXPECT_TRUE(current().hasUnsavedEdits());
    EXPECT_EQ(readAll(path("photo.bmp")), original);
    EXPECT_TRUE(events().contains(QStringLiteral("feature_cancelled")));
    // The export presentation must be announced both when it begins and when it ends, also after a
    // dismissal.
    EXPECT_TRUE(m_focus->presentations.contains(qMakePair(QStringLiteral("export"), true)));
    EXPECT_TRUE(m_focus->presentations.contains(qMakePair(QStringLiteral("export"), false)));
}

TEST_F(SavingTest, SaveAsPointsTheImageAtTheNewFileAndExportChangesNothing)
{
    writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.8));
    const QByteArray original = readAll(path("photo.jpg"));
    openAndRotate({QStringLiteral("photo.jpg")});

    ExportOptions png;
    png.format = ExportFormat::png;
    // The last field is the version of a file already at the target. It is empty because copy.png
    // does not exist yet.
    answerPanel(ExportChoice{url("copy.png"), png, std::nullopt});
    EXPECT_EQ(save(false, false), true);
    EXPECT_EQ(panels.last(), qMakePair(QStringLiteral("photo.jpg"), false));
    // The export wrote the turned pixels, yet the edit still counts as unsaved and the URL stays.
    // The Save As below relies on that, as it saves the same edit again.
    EXPECT_TRUE(current().hasUnsavedEdits()) << "an export keeps the image as it was";
    EXPECT_EQ(asset().url, url("photo.jpg"));
    EXPECT_EQ(vips::VImage::new_from_file(QFile::encodeName(path("copy.png"))).width(), 48);

    answerPanel(ExportChoice{url("renamed.png"), png, std::nullopt});
    EXPECT_EQ(save(true, true), true);
    EXPECT_EQ(panels.last(), qMakePair(QStringLiteral("photo.jpg"), true));
    EXPECT_FALSE(current().hasUnsavedEdits());
    EXPECT_EQ(asset().url, url("renamed.png"));
    // After Save As the session follows the new file, so its version has to be that of renamed.png
    // and no longer that of photo.jpg.
    EXPECT_EQ(current().fileVersion(), FileVersion::readIfAvailable(url("renamed.png")));
    EXPECT_EQ(readAll(path("photo.jpg")), original);
    EXPECT_EQ(leftOvers({QStringLiteral("photo.jpg"), QStringLiteral("copy.png"), QStringLiteral("renamed.png")}),
              QStringList());
}

TEST_F(SavingTest, RefusalsWriteNothingAndSayWhy)
{
    const QString conflict = QStringLiteral("Choose a different filename to keep the open images and their edits.");
    writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.8));
    writeBytes(QStringLiteral("other.jpg"), cameraJpeg(0.8));
    const QByteArray photo = readAll(path("photo.jpg"));
    const QByteArray other = readAll(path("other.jpg"));
    // Both images are open and photo.jpg is the shown one, which gives one target that is the
    // image itself and one that is a different open image.
    openAndRotate({QStringLiteral("photo.jpg"), QStringLiteral("other.jpg")});
    // The link is made after opening, so its name is not among the open images. The refusal has to
    // come from resolving it to photo.jpg.
    ASSERT_TRUE(QFile::link(path("photo.jpg"), path("link.jpg")));

    ExportOptions jpeg;
    const struct
    {
        const char *name;
        QString target;
    } exports[] = {{"own file", QStringLiteral("photo.jpg")},
                   {"link to its own file", QStringLiteral("link.jpg")},
                   {"another open image", QStringLiteral("other.jpg")}};
    for (const auto &c : exports) {
        // Cleared before each case, otherwise the message of the previous case would satisfy the
        // check.
        store().setErrorMessage(std::nullopt);
        // These targets exist, so the choice carries their present version, unlike a choice of a
        // new name.
        answerPanel(ExportChoice{url(c.target), jpeg, FileVersion::readIfAvailable(url(c.target))});
        EXPECT_EQ(save(false, false), false) << c.name;
        EXPECT_EQ(store().errorMessage(), conflict) << c.name;
    }
    store().setErrorMessage(std::nullopt);
    answerPanel(ExportChoice{url("other.jpg"), jpeg, FileVersion::readIfAvailable(url("other.jpg"))});
    EXPECT_EQ(save(true, true), false) << "Save As onto another open image";
    EXPECT_EQ(store().errorMessage(), conflict);

    EXPECT_EQ(readAll(path("photo.jpg")), photo);
    EXPECT_EQ(readAll(path("other.jpg")), other);
    EXPECT_TRUE(current().hasUnsavedEdits());
    EXPECT_EQ(leftOvers({QStringLiteral("photo.jpg"), QStringLiteral("other.jpg"), QStringLiteral("link.jpg")}),
              QStringList());
}

TEST_F(SavingTest, AChangedFileIsNotOverwritten)
{
    writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.8));
    openAndRotate({QStringLiteral("photo.jpg")});
    // Different bytes replace the file after it was opened, so its version no longer matches the
    // one the session holds.
    writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.6) + QByteArray(7, '\0'));
    const QByteArray changed = readAll(path("photo.jpg"));

    EXPECT_EQ(save(true, false), false);
    EXPECT_EQ(store().errorMessage(),
              QStringLiteral("The file changed outside Ostrani. Export to a different name to keep both versions."));
    EXPECT_EQ(readAll(path("photo.jpg")), changed);
    EXPECT_TRUE(current().hasUnsavedEdits());
    // The refusal must not leave a partly written file beside the original either.
    EXPECT_EQ(leftOvers({QStringLiteral("photo.jpg")}), QStringList());
}

// The picture a save shows while nothing is loading.
QImage shownPicture(const WorkspaceStore &store)
{
    return store.session() ? store.session()->preview.image.convertToFormat(QImage::Format_RGB32) : QImage();
}

// The largest difference of one channel between two pictures of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    // One more than the largest possible channel difference of 255, so pictures of different sizes
    // fail any limit.
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

QImage decodedFile(const QString &path)
{
    // Converted to the same format as shownPicture, so the two can be compared channel by channel.
    return Vips::toQImage(vips::VImage::new_from_file(QFile::encodeName(path))).convertToFormat(QImage::Format_RGB32);
}

TEST_F(SavingTest, EditsOfAFileChangedOutsideStayOnScreenAndGoToANewNameAsShown)
{
    writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.8));
    openAndRotate({QStringLiteral("photo.jpg")});
    // The file may be replaced only when the snapshot exists and the turned picture is on screen.
    // Before that, the edits would have nothing left of the old file to rest on.
    ASSERT_TRUE(waitUntil([&] {
        return current().sourceSnapshot() && shownPicture(store()).size() == QSize(48, 64) && !store().isLoading();
    })) << "editing keeps the picture the edits were made on";
    const QImage seen = shownPicture(store());
    // Two null pictures have equal sizes and a difference of 0, so without this check the
    // comparisons below could pass with nothing shown.
    ASSERT_EQ(seen.size(), QSize(48, 64));

    // Another program writes a different picture over the file.
    const QImage other = Vips::toQImage(TestImages::pattern({.width = 40, .height = 40}));
    // The new picture is 40 × 40, so a reload of the changed file would be caught by its size
    // alone.
    writeBytes(QStringLiteral("photo.jpg"), ImageDestination::encode(other, QStringLiteral("public.jpeg"), {}, 0.7)
                                                .value_or(QByteArray()));
    const QByteArray changed = readAll(path("photo.jpg"));

    EXPECT_EQ(save(true, false), false) << "Save in place still refuses";
    EXPECT_EQ(store().errorMessage(),
              QStringLiteral("The file changed outside Ostrani. Export to a different name to keep both versions."));
    EXPECT_TRUE(waitUntil([&] { return !store().isLoading(); }));
    // Gives a late reload the chance to replace the picture before it is compared.
    settle();
    EXPECT_LE(largestDifference(shownPicture(store()), seen), 0) << "the picture never changes under the edits";
    EXPECT_EQ(store().errorMessage(),
              QStringLiteral("The file changed outside Ostrani. Export to a different name to keep both versions."));

    ExportOptions jpeg;
    jpeg.format = ExportFormat::jpeg;
    jpeg.quality = 1.0;
    answerPanel(ExportChoice{url("export.jpg"), jpeg, std::nullopt});
    // The refusal is still set at this point. Clearing it means that a message printed by the next
    // check belongs to the export.
    store().setErrorMessage(std::nullopt);
    EXPECT_EQ(save(false, false), true) << store().errorMessage().value_or(QString()).toStdString();
    // JPEG loses a little even at quality 1.0, so up to 12 levels are allowed. The PNG below is
    // lossless and must match exactly.
    EXPECT_LE(largestDifference(decodedFile(path("export.jpg")), seen), 12);

    ExportOptions png;
    png.format = ExportFormat::png;
    // Save As comes after the export because it moves the image to kept.png, while the export has
    // to start from the changed photo.jpg.
    answerPanel(ExportChoice{url("kept.png"), png, std::nullopt});
    EXPECT_EQ(save(true, true), true) << store().errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(largestDifference(decodedFile(path("kept.png")), seen), 0) << "Save As writes the picture the user saw";
    EXPECT_EQ(asset().url, url("kept.png"));
    EXPECT_FALSE(current().hasUnsavedEdits());
    EXPECT_EQ(readAll(path("photo.jpg")), changed) << "the other program's file is left alone";
}

TEST_F(SavingTest, ARefusedSaveKeepsItsMessageWhenTheChangedFileCannotBeDecoded)
{
    const QString refusal =
        QStringLiteral("The file changed outside Ostrani. Export to a different name to keep both versions.");
    const struct
    {
        const char *name;
        bool damagedBeforeTheEdit;
    } cases[] = {{"damaged after the edit", false}, {"damaged before the edit", true}};
    for (const auto &c : cases) {
        writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.8));
        makeStore();
        ASSERT_TRUE(openAndShow({url("photo.jpg")})) << c.name;
        // The first 300 bytes of a JPEG: enough to replace the file, but not a picture that can be
        // decoded.
        const QByteArray damaged = cameraJpeg(0.8).left(300);
        if (c.damagedBeforeTheEdit)
            writeBytes(QStringLiteral("photo.jpg"), damaged);
        current().applyGeometry(GeometryCommand::rotateLeft);
        ASSERT_TRUE(waitUntil([&] { return !store().isLoading(); })) << c.name;
        if (!c.damagedBeforeTheEdit) {
            // The snapshot is awaited in this case alone. In the other one the intact file is gone
            // before the edit, so the test does not count on a snapshot.
            ASSERT_TRUE(waitUntil([&] {
                return current().sourceSnapshot() && shownPicture(store()).size() == QSize(48, 64);
            })) << c.name;
            writeBytes(QStringLiteral("photo.jpg"), damaged);
        }
        // Taken after the damage in both cases, so the check below compares what the refused save
        // itself does to the display.
        const QImage before = shownPicture(store());

        EXPECT_EQ(save(true, false), false) << c.name;
        EXPECT_TRUE(waitUntil([&] { return !store().isLoading(); })) << c.name;
        settle();
        EXPECT_EQ(store().errorMessage(), refusal) << c.name;
        EXPECT_EQ(shownPicture(store()), before) << c.name << ": the edits stay on screen";
        EXPECT_TRUE(current().hasUnsavedEdits()) << c.name;
        EXPECT_EQ(readAll(path("photo.jpg")), damaged) << c.name;
    }
}

TEST_F(SavingTest, ADirectSaveOfAnAnimatedGifIsRefused)
{
    const vips::VImage frame = TestImages::pattern({.width = 20, .height = 10});
    // The frame and its negative are stacked into a 20 × 20 strip, which the page height of 10
    // divides into two frames. The copy gives an image of its own to set metadata on.
    vips::VImage frames = frame.join(frame.invert(), VIPS_DIRECTION_VERTICAL).copy();
    frames.set("page-height", 10);
    frames.set("delay", std::vector<int>{100, 100});
    frames.write_to_file(QFile::encodeName(path("moving.gif")).constData());
    const QByteArray original = readAll(path("moving.gif"));
    makeStore();
    ASSERT_TRUE(openAndShow({url("moving.gif")}));
    // Guards the test: were the file read as a single image, the refusal below would not be about
    // animation.
    ASSERT_GT(asset().imageCount, 1);

    EXPECT_EQ(save(true, false), false);
    EXPECT_EQ(store().errorMessage(),
              QStringLiteral("This file contains multiple images. Export the first image to a new file to preserve "
                             "the original."));
    EXPECT_EQ(readAll(path("moving.gif")), original);
}

TEST_F(SavingTest, ASaveWhileAnotherRunsAnswersFalseAtOnce)
{
    writeBytes(QStringLiteral("photo.jpg"), cameraJpeg(0.8));
    openAndRotate({QStringLiteral("photo.jpg")});
    std::optional<bool> first;
    auto run = [](WorkspaceStore *s, ImageAsset a, std::optional<bool> *into) -> QCoro::Task<> {
        *into = co_await s->performSave(a, true, false);
    };
    QCoro::Task<> running = run(&store(), asset(), &first);
    // The coroutine runs at once up to its first suspension, so the store is already writing
    // although no event has been processed since the call.
    ASSERT_TRUE(store().isWriting());
    EXPECT_EQ(save(true, false), false);
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    // The refused second call must not disturb the first, which still ends with success.
    EXPECT_TRUE(*first);
}

} // namespace

namespace {

// An animated GIF of `count` 20 × 10 frames, frame k filled with grey 20 k.
void writeAnimation(const QString &path, int count)
{
    std::vector<vips::VImage> frames;
    // Adding to an image gives floating point pixels, so they are cast back to 8 bits. Grey 20 k
    // stays within 255 up to k = 12, so more than 13 frames would no longer all differ.
    for (int k = 0; k < count; ++k)
        frames.push_back(
            (vips::VImage::black(20, 10, vips::VImage::option()->set("bands", 3)) + 20 * k).cast(VIPS_FORMAT_UCHAR));
    // One image across stacks the frames downwards: 9 frames make a strip of 20 × 90, cut up again
    // by the page height of 10.
    vips::VImage strip = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1)).copy();
    strip.set("page-height", 10);
    strip.set("delay", std::vector<int>(count, 100));
    strip.write_to_file(QFile::encodeName(path).constData());
}

// Replaces the hooks around a static copy. holdShownFrame counts the stops of playback and hands
// out a fixed frame with a callback that counts the resumes, while revealStaticCopy collects the
// finished copies.
class StaticCopyStoreTest : public SavingTest
{
protected:
    void openAnimation()
    {
        // Nine frames, so that frame 7, which the hook below reports as shown, exists and is
        // neither the first nor the last.
        writeAnimation(path("moving.gif"), 9);
        makeStore();
        ASSERT_TRUE(openAndShow({url("moving.gif")}));
        store().holdShownFrame = [this] {
            ++holds;
            return HeldFrame{7, [this] { ++resumes; }};
        };
        store().revealStaticCopy = [this](const QUrl &copy) { revealed.append(copy); };
    }

    int holds = 0;
    int resumes = 0;
    QList<QUrl> revealed;
};

TEST_F(StaticCopyStoreTest, SaveOfAnAnimationCopiesTheShownFrameAndOpensIt)
{
    openAnimation();
    QList<QString> asked;
    store().chooseStaticCopy = [this, &asked](const ImageAsset &asset) {
        asked.append(asset.url.fileName());
        return std::optional(StaticCopyChoice{url("moving-image.png"), std::nullopt, std::nullopt});
    };
    // Unlike performSave, which refuses an animation with a message, this entry leads to the
    // static copy. It returns before the copy is done, so the test waits for the reveal.
    store().save(false, false);
    ASSERT_TRUE(waitUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(asked, QList<QString>{QStringLiteral("moving.gif")});
    EXPECT_EQ(revealed, QList<QUrl>{url("moving-image.png")});
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(resumes, 0) << "playback stays stopped on the copied frame";
    EXPECT_FALSE(store().isWriting());
    const QImage copy(path("moving-image.png"));
    ASSERT_EQ(copy.size(), QSize(20, 10));
    // Frame 7 counted from zero has grey 20 × 7 = 140. The first frame would give 0 and a count
    // from one would give 120.
    EXPECT_EQ(qGray(copy.pixel(3, 3)), 140);
    EXPECT_TRUE(m_focus->presentations.contains(qMakePair(QStringLiteral("static-copy"), true)));
    EXPECT_EQ(leftOvers({QStringLiteral("moving.gif"), QStringLiteral("moving-image.png")}), QStringList());
}

TEST_F(StaticCopyStoreTest, CancellingResumesPlaybackAndAFailureSaysWhy)
{
    openAnimation();
    store().chooseStaticCopy = [](const ImageAsset &) { return std::optional<StaticCopyChoice>(); };
    store().createStaticCopy();
    // Checked without waiting: a cancelled choice must resume playback before createStaticCopy
    // returns.
    EXPECT_EQ(resumes, 1);
    EXPECT_FALSE(store().isWriting());

    store().chooseStaticCopy = [this](const ImageAsset &) {
        // The chosen target is the animation itself, which must be refused and not overwritten by
        // one of its frames.
        return std::optional(StaticCopyChoice{url("moving.gif"), std::nullopt, std::nullopt});
    };
    store().createStaticCopy();
    ASSERT_TRUE(waitUntil([&] { return store().errorMessage().has_value(); }));
    EXPECT_EQ(store().errorMessage(), QStringLiteral("Choose a different filename to keep the original."));
    EXPECT_FALSE(store().isWriting());
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(leftOvers({QStringLiteral("moving.gif")}), QStringList());
}

} // namespace
