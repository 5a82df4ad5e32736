// Copy, share and conversion from a workspace: which images an action
// concerns, what reaches the clipboard, the share files and the converted
// files, and what the user is told.

#include "WorkspaceStoreFixture.h"

#include "export/service/ConversionResult.h"
#include "export/service/ImageTransferService.h"
#include "model/edit/ImageEditSession.h"
#include "platform/TemporaryFolder.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

namespace {

class WorkspaceStoreTransferTest : public WorkspaceStoreTest
{
protected:
    // The gate opens first, so held decodes can end. The store then goes while the fixture's other
    // members, which it uses, still exist, and what remains of its work runs out before those go
    // too.
    ~WorkspaceStoreTransferTest() override
    {
        m_gate.release();
        m_store.reset();
        settle();
    }

    // Derives the identifier from the file's address as the assets do, so tests can name images by
    // file name.
    QString id(const QString &name) const { return ImageAsset::identifier(url(name)); }

    // Selects `names` with `active` as the active image, and waits until it
    // is shown.
    void select(const QStringList &names, const QString &active)
    {
        // The first call replaces the old selection and the later ones add to it. The active image
        // comes last, because the latest one selected becomes active: for c, a, b with c active
        // the calls are a, b, c.
        bool first = true;
        for (const QString &name : names) {
            if (name != active) {
                store().select(id(name), !first, false);
                first = false;
            }
        }
        // If the active image is the sole name, no call came before and this one replaces the
        // selection.
        store().select(id(active), !first, false);
        ASSERT_TRUE(waitUntil([this] { return store().isCurrentImageLoaded(); }));
    }

    QStringList namesOf(const QList<TransferImage> &images) const
    {
        QStringList names;
        for (const TransferImage &image : images)
            names.append(image.asset.url.fileName());
        return names;
    }

    // The transfer folders that exist now.
    static QStringList transferFolders()
    {
        // Folders of other runs may be there, so tests compare the list before and after instead
        // of expecting none. The entries come sorted by name, which makes two lists comparable.
        return QDir(*TemporaryFolder::temporaryDirectory())
            .entryList({"Ostrani-Transfer-*", "Ostrani-Pasteboard-*"}, QDir::Dirs);
    }

    // Opens real pictures `names` (64 × 48) and shows the first.
    void openPictures(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            // The suffix decides the format: png gives PNG, and any other suffix gives JPEG data.
            writeImage(name, {.format = QFileInfo(name).suffix() == "png" ? QStringLiteral("png")
                                                                         : QStringLiteral("jpg")});
            urls.append(url(name));
        }
        makeStore();
        ASSERT_TRUE(openAndShow(urls));
    }

    bool waitForTransfer()
    {
        // Waits for the flag and the task, so that whichever is cleared first does not let the
        // test go on too early.
        return waitUntil([this] { return !store().isTransferring() && !store().transferTask(); });
    }

    QString lastEvent(const QString &feature) const
    {
        // An empty string means that the feature was not reported at all, which no expected event
        // equals.
        const QList<RecordingTransport::Captured> uses = eventsOf(feature);
        return uses.isEmpty() ? QString() : uses.last().event;
    }

    static QClipboard &clipboard() { return *QGuiApplication::clipboard(); }
};

TEST_F(WorkspaceStoreTransferTest, AnActionConcernsTheClickedImageTheSelectionOrTheActiveOne)
{
    ASSERT_TRUE(openScripted({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    // Selected in an order unlike that of the window, to show that the images come out in the
    // window's order: a, b, c.
    select({"c.jpg", "a.jpg", "b.jpg"}, "c.jpg");

    // A clicked image outside the selection stands for itself alone, while one inside it, as in
    // the next check, stands for the whole selection.
    EXPECT_EQ(namesOf(store().transferImages(id("d.jpg"), false)), QStringList{"d.jpg"});
    EXPECT_EQ(namesOf(store().transferImages(id("b.jpg"), false)), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(namesOf(store().transferImages(std::nullopt, false)), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    // The second argument asks for the active image alone, even though three are selected.
    EXPECT_EQ(namesOf(store().transferImages(std::nullopt, true)), QStringList{"c.jpg"});

    SelectionState none = store().selection();
    // Empties the selected set but leaves c active, so the action falls back to the active image
    // instead of having nothing to work on.
    none.selectedIDs.clear();
    store().setSelection(none);
    EXPECT_EQ(namesOf(store().transferImages(std::nullopt, false)), QStringList{"c.jpg"});
}

TEST_F(WorkspaceStoreTransferTest, ShowInFileManagerRevealsTheSelectionInTheGridAndTheCurrentImageElsewhere)
{
    ASSERT_TRUE(openScripted({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    select({"d.jpg", "b.jpg", "a.jpg"}, "b.jpg");
    // In the viewer the other two selected images are left out, since they are not on display.
    EXPECT_EQ(store().filesToReveal(), QList<QUrl>{url("b.jpg")});
    store().setMode(WorkspaceStore::Mode::grid);
    EXPECT_EQ(store().filesToReveal(), (QList<QUrl>{url("a.jpg"), url("b.jpg"), url("d.jpg")}));
}

TEST_F(WorkspaceStoreTransferTest, CopyingAnUneditedPhotoPutsItsRenderingAndItsFile)
{
    openPictures({"photo.jpg"});
    // Taken before the copy, so a folder that the copy makes and leaves behind would show up in
    // the comparison below.
    const QStringList before = transferFolders();
    store().copyImage();
    // The store is busy as soon as the call returns, before any event runs, so no second action
    // can slip in between.
    EXPECT_TRUE(store().isTransferring());
    EXPECT_FALSE(store().canCopyImage());
    EXPECT_FALSE(store().canTrashSelection());
    int shares = 0;
    // Counts the requests to show the share dialog instead of showing one.
    store().presentShare = [&] { ++shares; };
    store().share();
    EXPECT_EQ(shares, 0) << "no share while a copy runs";

    ASSERT_TRUE(waitForTransfer());
    const QMimeData *data = clipboard().mimeData();
    ASSERT_TRUE(data);
    // Decoding the clipboard's data proves that it is a readable picture in the photo's full size.
    EXPECT_EQ(QImage::fromData(data->data("image/png"), "PNG").size(), QSize(64, 48));
    EXPECT_FALSE(data->data("image/tiff").isEmpty());
    // The file goes along because it shows the same picture as the rendering.
    EXPECT_EQ(data->urls(), QList<QUrl>{url("photo.jpg")});
    ASSERT_TRUE(store().toast());
    EXPECT_EQ(store().toast()->message, "Copied");
    EXPECT_EQ(store().toast()->symbol, "checkmark.circle");
    EXPECT_EQ(transferFolders(), before);
    EXPECT_EQ(lastEvent("copy_image"), "feature_completed");

    // The same call that did nothing during the copy works now, so it was the running copy that
    // held it back.
    store().share();
    EXPECT_EQ(shares, 1);
}

TEST_F(WorkspaceStoreTransferTest, AnEditedPhotoIsCopiedWithoutItsFile)
{
    openPictures({"photo.jpg"});
    store().currentEditSession()->applyGeometry(GeometryCommand::rotateLeft);
    store().copyImage();
    ASSERT_TRUE(waitForTransfer());
    const QMimeData *data = clipboard().mimeData();
    // Width and height are swapped, so the rendering holds the rotation.
    EXPECT_EQ(QImage::fromData(data->data("image/png"), "PNG").size(), QSize(48, 64));
    // The file on disk does not have the rotation; pasting it would give another picture than the
    // one copied.
    EXPECT_FALSE(data->hasUrls());
    EXPECT_EQ(store().toast()->message, "Copied");
}

TEST_F(WorkspaceStoreTransferTest, AnAnimationIsCopiedAsItsFileAtOnce)
{
    ScriptedImages scripted;
    scripted.add("anim.gif", {.imageCount = 3, .type = QStringLiteral("com.compuserve.gif")});
    ASSERT_TRUE(openScripted({"anim.gif"}, scripted));
    store().copyImage();
    // No wait is needed: nothing is rendered, so the file is on the clipboard when the call
    // returns.
    EXPECT_FALSE(store().isTransferring());
    const QMimeData *data = clipboard().mimeData();
    EXPECT_EQ(data->urls(), QList<QUrl>{url("anim.gif")});
    // A rendering would be a single still image, and a program that prefers pictures to files
    // would paste that instead of the animation.
    EXPECT_FALSE(data->hasFormat("image/png"));
    EXPECT_EQ(store().toast()->message, "File Copied");
    EXPECT_EQ(store().toast()->symbol, "exclamationmark.triangle");
}

TEST_F(WorkspaceStoreTransferTest, SomethingCopiedElsewhereDuringTheRenderStays)
{
    openPictures({"photo.jpg"});
    store().copyImage();
    // Set before the event loop runs again, so the copy finds a changed clipboard when its
    // rendering is ready.
    clipboard().setText("someone else's");
    ASSERT_TRUE(waitForTransfer());
    EXPECT_EQ(clipboard().text(), "someone else's");
    EXPECT_FALSE(store().toast());
    // Giving way to a newer copy counts as cancelled, not as failed, and the user is told nothing.
    EXPECT_EQ(lastEvent("copy_image"), "feature_cancelled");
}

TEST_F(WorkspaceStoreTransferTest, SharedFilesAreTheSelectionAndACancelLeavesNoFolder)
{
    openPictures({"a.jpg", "b.png", "c.jpg"});
    select({"c.jpg", "a.jpg"}, "a.jpg");
    std::shared_ptr<TransferFiles> shared;
    // The receiver gets shared ownership of the files and keeps them here so that their names can
    // be read.
    store().prepareShareItems([&](std::shared_ptr<TransferFiles> files) { shared = std::move(files); });
    ASSERT_TRUE(waitForTransfer());
    ASSERT_TRUE(shared);
    QStringList names;
    for (const QUrl &file : shared->urls())
        names.append(file.fileName());
    // The selected JPEG photos are shared as PNG files, in the window's order. The open b.png is
    // missing because it is not selected.
    EXPECT_EQ(names, (QStringList{"a.png", "c.png"}));
    // Lets go of the first files before the folders are listed, so their removal cannot disturb
    // the comparison after the cancel.
    shared.reset();

    const QStringList before = transferFolders();
    bool completed = false;
    store().prepareShareItems([&](std::shared_ptr<TransferFiles>) { completed = true; });
    ASSERT_TRUE(store().transferTask());
    store().transferTask()->cancel();
    ASSERT_TRUE(waitForTransfer());
    settle();
    // The receiver is not called after a cancel, so it does not have to deal with missing files.
    EXPECT_FALSE(completed);
    EXPECT_EQ(transferFolders(), before);
    EXPECT_FALSE(store().errorMessage());
}

TEST_F(WorkspaceStoreTransferTest, ConversionReportsEachImageAndAddsTheNewFiles)
{
    openPictures({"a.jpg", "b.jpg", "c.jpg"});
    select({"a.jpg", "b.jpg", "c.jpg"}, "a.jpg");
    // b.jpg changes after it was opened: its conversion fails.
    writeImage("b.jpg", {.width = 30, .format = QStringLiteral("jpg")});
    ASSERT_TRUE(store().canConvert());

    // Records the value at each signal, since the store holds just the latest one when the
    // conversion has ended.
    QList<std::optional<WorkspaceStore::ConversionProgress>> progress;
    QObject::connect(&store(), &WorkspaceStore::conversionProgressChanged,
                     [&] { progress.append(store().conversionProgress()); });
    store().convert(ExportFormat::png);
    // A running conversion blocks another one and makes the store busy for other actions as well.
    EXPECT_FALSE(store().canConvert());
    EXPECT_FALSE(store().isIdle());
    // The result is set for failures and cancels too, so waiting for it covers every way a
    // conversion can end here.
    ASSERT_TRUE(waitUntil([&] { return store().conversionResult() != nullptr; }));

    const ConversionResult &result = *store().conversionResult();
    EXPECT_EQ(result.title(), "Conversion Finished with Errors");
    EXPECT_EQ(result.message(),
              "Converted 2 images to PNG. Saved as a.png, c.png (in the same folder as each original).\n\n"
              "Original images were kept.\n\n"
              "b.jpg: The file changed outside Ostrani. Export to a different name to keep both versions.");
    using P = WorkspaceStore::ConversionProgress;
    // The count starts at 0 of 3 and grows after each image, the failed b.jpg included, so it
    // reaches 3 of 3 although two files were written. The empty value at the end closes the
    // progress display.
    const QList<std::optional<P>> expected{P{0, 3}, P{1, 3}, P{2, 3}, P{3, 3}, std::nullopt};
    EXPECT_EQ(progress, expected);
    EXPECT_FALSE(store().conversionTask());
    EXPECT_TRUE(QFileInfo::exists(path("a.png")));
    EXPECT_FALSE(QFileInfo::exists(path("b.png")));

    // The new files join the window, selected, the first one shown.
    QStringList open;
    for (const ImageAsset &asset : store().session()->assets)
        open.append(asset.url.fileName());
    // The converted files are added at the end, and the originals keep their places.
    EXPECT_EQ(open, (QStringList{"a.jpg", "b.jpg", "c.jpg", "a.png", "c.png"}));
    EXPECT_EQ(store().selection().activeID, id("a.png"));
    EXPECT_EQ(store().selection().selectedIDs, (QSet<QString>{id("a.png"), id("c.png")}));
    // One failed image is enough for the whole conversion to be reported as failed, even though
    // two succeeded.
    EXPECT_EQ(lastEvent("convert"), "feature_failed");
}

TEST_F(WorkspaceStoreTransferTest, AConversionCancelledFirstWritesNothing)
{
    openPictures({"a.jpg", "b.jpg"});
    select({"a.jpg", "b.jpg"}, "a.jpg");
    store().convert(ExportFormat::jpeg);
    ASSERT_TRUE(store().conversionTask());
    // Cancelled before the event loop runs again, so the conversion has had no chance to finish an
    // image.
    store().conversionTask()->cancel();
    ASSERT_TRUE(waitUntil([&] { return store().conversionResult() != nullptr; }));
    EXPECT_EQ(store().conversionResult()->title(), "Conversion Cancelled");
    EXPECT_TRUE(store().conversionResult()->urls.isEmpty());
    // With nothing converted and nothing failed, just the sentence about the originals remains of
    // the message.
    EXPECT_EQ(store().conversionResult()->message(), "Original images were kept.");
    EXPECT_FALSE(QFileInfo::exists(path("a.jpeg")));
}

TEST_F(WorkspaceStoreTransferTest, ASelectedAnimationPreventsConversion)
{
    ScriptedImages scripted;
    scripted.add("anim.gif", {.imageCount = 3, .type = QStringLiteral("com.compuserve.gif")});
    ASSERT_TRUE(openScripted({"a.jpg", "anim.gif"}, scripted));
    // The animation is open but not selected yet, so it does not stand in the way.
    EXPECT_TRUE(store().canConvert());
    select({"a.jpg", "anim.gif"}, "a.jpg");
    EXPECT_TRUE(store().selectionHasUnsupportedSource());
    EXPECT_FALSE(store().canConvert());
    // Called in spite of the refusal: convert checks the condition itself and starts neither
    // progress nor task, so a caller that does not ask first does no harm.
    store().convert(ExportFormat::png);
    EXPECT_FALSE(store().conversionProgress());
    EXPECT_FALSE(store().conversionTask());
}

} // namespace
