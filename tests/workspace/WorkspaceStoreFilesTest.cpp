// Keeping the window's images in step with their files: converted images,
// file-manager batches, replaced and moved files.

#include "ToolStandIn.h"
#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The scripted table is copied when openFiles() makes the store, so a test that wants its own
// header for a name must call m_scripted.add() before openFiles().
class FilesTest : public WorkspaceStoreTest
{
protected:
    // Writes the files first and makes the store afterwards, then waits for the final picture, so
    // a test starts with no open under way. A failed ASSERT here ends only this helper, not the
    // test that called it.
    void openFiles(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            writeFile(name);
            urls.append(url(name));
        }
        makeStore(&m_scripted);
        ASSERT_TRUE(openAndShow(urls));
    }
    QStringList fileNames() const
    {
        QStringList names;
        for (const ImageAsset &asset : m_store->session()->assets)
            names.append(asset.url.fileName());
        return names;
    }
    QString id(const QString &name) const { return ImageAsset::identifier(url(name)); }
    // The URL a replaced-files table names the file by.
    QUrl resolved(const QString &name) const { return QUrl::fromLocalFile(QFileInfo(path(name)).canonicalFilePath()); }
    // Appending keeps the path but takes the file from the one byte of writeFile() to 12 bytes, so
    // its version can differ without relying on the clock. The file is closed on return, so the
    // new content is on disk before the store is told of it.
    void overwrite(const QString &name)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("new content");
    }
    // Counts the pipeline's decodes only; previews decoded while a session is built pass the gate
    // without being recorded as requests.
    int decodesOf(const QString &name) const { return m_gate.requestsFor(name).size(); }
    // Publications of the session while `action` runs.
    int publications(const std::function<void()> &action)
    {
        int published = 0;
        const QMetaObject::Connection counting =
            QObject::connect(m_store.get(), &WorkspaceStore::sessionChanged, [&] { ++published; });
        action();
        // The lambda refers to a counter on this stack frame, so the connection has to end before
        // the return. Publications that arrive later from the event loop are not counted.
        QObject::disconnect(counting);
        return published;
    }

    // Destroyed before the base class's store, which works because the store's readers and
    // decoders hold their own copies of the table.
    ScriptedImages m_scripted;
};

// Starts from compare mode, a changed selection and an unsaved rotation, so that each thing
// adoption resets or keeps has a state to differ from.
TEST_F(FilesTest, ConvertedImagesFollowTheOpenOnesAndTheFirstIsShownWithoutDecoding)
{
    openFiles({"a.jpg", "b.jpg", "c.jpg"});
    SelectionState two = store().selection();
    two.select(id("b.jpg"), true, false);
    store().setSelection(two);
    store().setMode(WorkspaceStore::Mode::compare);
    store().editSession(id("a.jpg"))->applyGeometry(GeometryCommand::rotateLeft);
    writeFile(QStringLiteral("a.png"));
    writeFile(QStringLiteral("b.png"));
    // Built with the bare reader rather than the gated one, so its previews never depend on the
    // gate.
    const LibrarySession converted({url("a.png"), url("b.png")}, 4096, {}, m_scripted.reader());
    const qint64 generation = store().editGeneration();

    // The display reload that follows waits at the gate: the picture shown
    // is the converted one until a decode ends.
    m_gate.hold();
    store().adoptConvertedImages(converted);
    EXPECT_EQ(fileNames(), (QStringList{"a.jpg", "b.jpg", "c.jpg", "a.png", "b.png"}));
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
    EXPECT_EQ(store().selection().activeID, id("a.png"));
    EXPECT_EQ(store().selection().selectedIDs, (QSet<QString>{id("a.png"), id("b.png")}));
    EXPECT_EQ(store().session()->activeAssetID, id("a.png"));
    // Copies of a QImage share one cache key until they are modified, so equal keys show that this
    // is the converted picture itself and not a second decode of the file.
    EXPECT_EQ(store().session()->preview.image.cacheKey(), converted.preview.image.cacheKey());
    EXPECT_TRUE(store().comparison().isEmpty());
    EXPECT_EQ(store().editGeneration(), generation + 1);
    EXPECT_TRUE(store().editSession(id("a.jpg"))->hasUnsavedEdits()) << "the open images keep their edits";
    ASSERT_TRUE(store().editSession(id("b.png")));
    EXPECT_FALSE(store().editSession(id("b.png"))->hasUnsavedEdits());
    EXPECT_EQ(store().editSession(id("b.png"))->fileVersion(), converted.assets[1].openedVersion);
    m_gate.release();
}

// The converted URL gives the same identifier as the open b.jpg, so the list and the selection
// order must stay at two entries, while the flip made before adoption must be gone.
TEST_F(FilesTest, AConvertedImageAlreadyOpenGetsAFreshEditSessionAndAppearsOnce)
{
    openFiles({"a.jpg", "b.jpg"});
    store().editSession(id("b.jpg"))->applyGeometry(GeometryCommand::flipVertical);
    const LibrarySession converted({url("b.jpg")}, 4096, {}, m_scripted.reader());
    store().adoptConvertedImages(converted);
    EXPECT_EQ(fileNames(), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_FALSE(store().editSession(id("b.jpg"))->hasUnsavedEdits());
    EXPECT_EQ(store().selection().order, (QStringList{id("a.jpg"), id("b.jpg")}));
}

// Uses the base fixture directly because nothing may be opened first: the store has no session to
// add the images to, and must not leave edit sessions behind either.
TEST_F(WorkspaceStoreTest, ConvertedImagesNeedAWindowWithImages)
{
    ScriptedImages scripted;
    writeFile(QStringLiteral("a.png"));
    makeStore(&scripted);
    store().adoptConvertedImages(LibrarySession({url("a.png")}, 4096, {}, scripted.reader()));
    EXPECT_FALSE(store().session());
    EXPECT_TRUE(store().edits().isEmpty());
}

// The batch keeps the order of arrival across requests and within each one: a, then c and b as the
// second request listed them, not sorted by name.
TEST_F(FilesTest, FileManagerRequestsDuringOneOpenEndInOneBatch)
{
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        writeFile(QString::fromLatin1(name));
    makeStore(&m_scripted);
    store().openFinderURLs({url("a.jpg")});
    store().openFinderURLs({url("c.jpg"), url("b.jpg")});
    EXPECT_EQ(store().finderBatch(), (QList<QUrl>{url("a.jpg"), url("c.jpg"), url("b.jpg")}));
    // The manual clock stands still until told otherwise, so the batch could be inspected above
    // without racing its delay.
    m_clock.advance(WorkspaceStore::finderBatchDelay);
    // The session is part of the condition because fileNames() dereferences it.
    ASSERT_TRUE(waitUntil([&] { return store().session() && !store().hasOpenTask(); }));
    EXPECT_EQ(fileNames(), (QStringList{"a.jpg", "c.jpg", "b.jpg"}));
    EXPECT_TRUE(store().finderBatch().isEmpty());
}

// The replaced-files table maps the file to itself here: same path, new content. The image keeps
// its identifier, while its version in the session and in the edit session both move on.
TEST_F(FilesTest, AShownImageOverwrittenInPlaceIsReloadedWithItsNewVersion)
{
    openFiles({"a.jpg", "b.jpg"});
    const std::optional<FileVersion> before = store().session()->assets[0].openedVersion;
    const int decodes = decodesOf("a.jpg");
    const qint64 generation = store().editGeneration();
    overwrite(QStringLiteral("a.jpg"));

    store().applyReplacedFiles({{resolved("a.jpg"), resolved("a.jpg")}});
    const std::optional<FileVersion> now = FileVersion::readIfAvailable(url("a.jpg"));
    // Guards the checks below, which would prove nothing if the append had left the version
    // unchanged.
    ASSERT_NE(before, now);
    EXPECT_EQ(store().session()->assets[0].openedVersion, now);
    EXPECT_EQ(store().editSession(id("a.jpg"))->fileVersion(), now);
    EXPECT_EQ(store().editGeneration(), generation + 1);
    EXPECT_EQ(store().session()->assets[0].id, id("a.jpg"));
    EXPECT_TRUE(waitUntil([&] { return decodesOf("a.jpg") > decodes; })) << "the new content is shown";
}

// The counterpart of the reload above: unsaved edits make the store hold on to the old version, so
// that the change on disk is still detectable when saving.
TEST_F(FilesTest, AnOverwrittenImageWithUnsavedEditsKeepsItsVersionAndPicture)
{
    openFiles({"a.jpg"});
    store().editSession(id("a.jpg"))->applyGeometry(GeometryCommand::rotateLeft);
    // At full size 3000 by 2000 becomes 375 by 250, and the left rotation swaps the sides to 250
    // by 375. Waiting for that size ensures the edit's own decode is not mistaken for a reload
    // later.
    ASSERT_TRUE(waitForPicture(QStringLiteral("a.jpg"),
                               ScriptedImages::pictureSize({3000, 2000}, std::nullopt).transposed()));
    const std::optional<FileVersion> before = store().editSession(id("a.jpg"))->fileVersion();
    settle();
    const int decodes = decodesOf("a.jpg");
    overwrite(QStringLiteral("a.jpg"));
    store().applyReplacedFiles({{resolved("a.jpg"), resolved("a.jpg")}});
    EXPECT_EQ(store().editSession(id("a.jpg"))->fileVersion(), before)
        << "a save must still notice that the file changed";
    // A decode that should not happen cannot be waited for, so the event loop gets some time in
    // which a stray one would show up in the count.
    settle();
    EXPECT_EQ(decodesOf("a.jpg"), decodes);
}

// An open erase state holds back the reload but not the bookkeeping: the decode count stays put
// while the asset takes the new version, unlike the case with unsaved edits.
TEST_F(FilesTest, AShownImageOverwrittenWhileAToolIsOpenIsNotReloaded)
{
    openFiles({"a.jpg"});
    settle();
    store().setErase(std::make_shared<EraseState>(PixelSize{8, 8}, std::nullopt));
    const int decodes = decodesOf("a.jpg");
    overwrite(QStringLiteral("a.jpg"));
    store().applyReplacedFiles({{resolved("a.jpg"), resolved("a.jpg")}});
    settle();
    EXPECT_EQ(decodesOf("a.jpg"), decodes);
    EXPECT_EQ(store().session()->assets[0].openedVersion, FileVersion::readIfAvailable(url("a.jpg")));
}

// The identifier stays the one made from a.jpg although the URL now names a.webp, so code must not
// assume that an identifier can be recomputed from the asset's current URL.
TEST_F(FilesTest, AnImageWrittenUnderANewNameFollowsItsFile)
{
    writeFile(QStringLiteral("a.webp"));
    m_scripted.add(QStringLiteral("a.webp"), {{1500, 1000}, 1, QStringLiteral("org.webmproject.webp")});
    openFiles({"a.jpg", "b.jpg"});
    const qint64 shown = store().session()->preview.image.cacheKey();
    // Keeps the reload from finishing, so the old picture can be seen under the new URL.
    m_gate.hold();
    store().applyReplacedFiles({{resolved("a.jpg"), url("a.webp")}});
    const ImageAsset &moved = store().session()->assets[0];
    EXPECT_EQ(moved.id, id("a.jpg")) << "same image, same place in the window";
    EXPECT_EQ(moved.url, url("a.webp"));
    // The size comes from probing the new file; a.jpg has the default 3000 by 2000.
    EXPECT_EQ(moved.pixelSize, QSizeF(1500, 1000));
    EXPECT_EQ(store().session()->preview.url, url("a.webp")) << "the picture follows until the reload";
    EXPECT_EQ(store().session()->preview.image.cacheKey(), shown);
    EXPECT_EQ(store().session()->assets[1].url, url("b.jpg"));
    m_gate.release();
}

TEST_F(FilesTest, ReplacedFilesThatAreNotOpenChangeNothing)
{
    openFiles({"a.jpg"});
    const qint64 generation = store().editGeneration();
    writeFile(QStringLiteral("other.jpg"));
    // The file exists and is named by its resolved path, so the only reason for nothing to be
    // published is that no open image matches it.
    EXPECT_EQ(publications([&] { store().applyReplacedFiles({{resolved("other.jpg"), resolved("other.jpg")}}); }), 0);
    EXPECT_EQ(store().editGeneration(), generation);
}

// No renamed.jpg is written, so the move is pure bookkeeping: asset and preview take the new URL
// without the file being read, and the generation rises by one.
TEST_F(FilesTest, AMovedAssetKeepsItsIdentityAndSession)
{
    openFiles({"a.jpg"});
    const QUuid sessionID = store().session()->id;
    const qint64 generation = store().editGeneration();
    store().moveAsset(id("a.jpg"), url("renamed.jpg"));
    EXPECT_EQ(store().session()->id, sessionID);
    EXPECT_EQ(store().session()->assets[0].url, url("renamed.jpg"));
    EXPECT_EQ(store().session()->preview.url, url("renamed.jpg"));
    EXPECT_EQ(store().editGeneration(), generation + 1);
}

} // namespace
