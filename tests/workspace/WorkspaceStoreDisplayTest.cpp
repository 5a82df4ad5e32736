// Showing the active image and decoding its neighbours ahead.

#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/DisplayStage.h"

#include <QFile>
#include <QFileInfo>

namespace {

// One row of the size table. An empty final size means that the image is shown at full resolution.
struct FinalSizeCase
{
    const char *name;
    QSize size;
    int imageCount;
    const char *type;
    std::optional<int> finalSize;
};

// Two limits apply: a side of at most 32768 and at most 100 million pixels. 10000 × 10000 is
// exactly 100,000,000 and passes, while 10001 × 10000 is 100,010,000 and falls back to 4096. The
// kind of content goes first: the three-page TIFF breaks both limits and still gets 2048. A GIF
// counts as animated only with more than one frame.
TEST(DisplayStageTest, TheFinalSizeFollowsThePixelLimitsAndTheContentKind)
{
    const FinalSizeCase cases[] = {
        {"photo within the limits", {6000, 4000}, 1, "public.jpeg", std::nullopt},
        {"108 megapixels", {12000, 9000}, 1, "public.jpeg", 4096},
        {"30000 x 3000: 90 megapixels", {30000, 3000}, 1, "public.jpeg", std::nullopt},
        {"a side beyond 32768", {32769, 100}, 1, "public.png", 4096},
        {"pixel count at the limit", {10000, 10000}, 1, "public.png", std::nullopt},
        {"pixel count beyond the limit", {10001, 10000}, 1, "public.png", 4096},
        {"animated GIF", {500, 400}, 12, "com.compuserve.gif", 2048},
        {"single-frame GIF", {500, 400}, 1, "com.compuserve.gif", std::nullopt},
        {"SVG", {500, 400}, 1, "public.svg-image", 2048},
        {"Photoshop", {500, 400}, 1, "com.adobe.photoshop-image", 2048},
        {"multi-page TIFF beyond the limits", {40000, 40000}, 3, "public.tiff", 2048},
    };
    for (const FinalSizeCase &row : cases) {
        SCOPED_TRACE(row.name);
        ImageAsset asset;
        // Nothing is read from this path; the decision rests on the asset's fields alone.
        asset.url = QUrl::fromLocalFile(QStringLiteral("/images/file"));
        asset.pixelSize = QSizeF(row.size);
        asset.imageCount = row.imageCount;
        asset.contentTypeIdentifier = QString::fromLatin1(row.type);
        EXPECT_EQ(DisplayStage::finalPixelSize(asset), row.finalSize);
    }
}

// The preview comes at 2048 pixels; the final picture at full resolution
// (never cached), at 4096 beyond the limits (cached), or at 2048 for content
// that is not edited in place (a hit on the preview's entry).
TEST_F(WorkspaceStoreTest, EachImageIsShownAtTheSizeItMayBeShownAt)
{
    struct Case
    {
        const char *name;
        ScriptedImage image;
        // The sizes the display should ask for, in order, with an empty value for full resolution.
        QList<std::optional<int>> decodes;
        qsizetype cachedEntries;
    };
    // 12000 × 9000 is 108 megapixels and so ends at 4096, with both sizes cached. 30000 × 3000 is
    // 90 megapixels and ends at full resolution, which leaves only the preview in the cache. For
    // the GIF the final size equals the preview's, so a single decode serves both.
    const Case cases[] = {
        {"12000 x 9000", {{12000, 9000}}, {2048, 4096}, 2},
        {"30000 x 3000", {{30000, 3000}}, {2048, std::nullopt}, 1},
        {"animated GIF", {{500, 400}, 8, QStringLiteral("com.compuserve.gif")}, {2048}, 1},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // Spaces become hyphens, as in "12000-x-9000.img". The image's type comes from the script
        // and not from this ending.
        const QString name = QString::fromLatin1(row.name).replace(u' ', u'-') + QStringLiteral(".img");
        writeFile(name);
        ScriptedImages scripted;
        scripted.add(name, row.image);
        makeStore(&scripted);
        // The gate belongs to the fixture and outlives each store, so only requests made from here
        // on are compared.
        const int before = int(m_gate.requestsFor(name).size());
        ASSERT_TRUE(openAndShow({url(name)}));

        QList<std::optional<int>> sizes;
        for (const DecodeGate::Request &request : m_gate.requestsFor(name).mid(before))
            sizes.append(request.pixelSize);
        EXPECT_EQ(sizes, row.decodes);
        const std::optional<int> final = DisplayStage::finalPixelSize(store().session()->assets.first());
        EXPECT_EQ(store().session()->preview.image.size(), ScriptedImages::pictureSize(row.image.size, final));
        EXPECT_TRUE(store().pipeline().cache().contains(cacheKey(name, 2048)));
        if (final) {
            EXPECT_TRUE(store().pipeline().cache().contains(cacheKey(name, *final)));
        }
        EXPECT_EQ(store().pipeline().cache().count(), row.cachedEntries) << "full resolution is never cached";
        // The scripted images end with this turn of the loop, so the store that was given them
        // goes first.
        m_store.reset();
    }
}

TEST_F(WorkspaceStoreTest, PagingQuicklyThroughTenImagesPublishesOnlyTheLast)
{
    ScriptedImages scripted;
    QList<QUrl> files;
    for (int index = 0; index < 11; ++index) {
        // Two digits with a leading zero, so that sorting by name gives the same order as the
        // index.
        const QString name = QStringLiteral("%1.jpg").arg(index, 2, 10, QLatin1Char('0'));
        writeFile(name);
        files.append(url(name));
    }
    makeStore(&scripted);
    ASSERT_TRUE(openAndShow(files));
    // Filled from here on only, after the first image is up, so its own announcements are not
    // counted.
    QStringList published;
    QObject::connect(&store(), &WorkspaceStore::sessionChanged,
                     [&] { published.append(store().session()->preview.url.fileName()); });

    // Without the neighbour decoded ahead every page waits for its decode
    // (a cached preview is shown at once, before the next page comes).
    ASSERT_TRUE(waitUntil([&] { return store().pipeline().cache().contains(cacheKey("01.jpg", 2048)); }));
    // Removes the neighbour just decoded ahead; otherwise page 1 would be shown from the cache and
    // published.
    store().pipeline().clearCache();
    // With the gate closed no page can finish before the next one replaces it, so the outcome does
    // not depend on how fast the machine is.
    m_gate.hold();
    for (int index = 1; index <= 10; ++index)
        page(QStringLiteral("%1.jpg").arg(index, 2, 10, QLatin1Char('0')));
    m_gate.release();
    ASSERT_TRUE(waitForPicture(QStringLiteral("10.jpg"), ScriptedImages::pictureSize({3000, 2000}, std::nullopt)));
    // Gives results of the nine pages passed over time to arrive, so that the list would show them
    // if they were published.
    settle();
    EXPECT_EQ(published, (QStringList{"10.jpg", "10.jpg"})) << "its preview, then its final picture";
    EXPECT_FALSE(store().errorMessage());
    EXPECT_FALSE(store().isLoading());
}

TEST_F(WorkspaceStoreTest, ASlowDisplayShowsTheLoadingIndicatorAfterThreeTenthsOfASecond)
{
    ScriptedImages scripted;
    writeFile(QStringLiteral("shown.jpg"));
    writeFile(QStringLiteral("next.jpg"));
    makeStore(&scripted);
    ASSERT_TRUE(openAndShow({url("shown.jpg"), url("next.jpg")}));
    ASSERT_TRUE(waitUntil([&] { return store().pipeline().cache().contains(cacheKey("next.jpg", 2048)); }));
    // A cached neighbour would be shown at once and the indicator would never be needed.
    store().pipeline().clearCache();

    m_gate.hold();
    page(QStringLiteral("next.jpg"));
    expectLoadingIndicatorAfterItsDelay();
    m_gate.release();
    ASSERT_TRUE(waitForPicture(QStringLiteral("next.jpg"), ScriptedImages::pictureSize({3000, 2000}, std::nullopt)));
    // Waited for separately, since the indicator need not be gone at the moment the picture
    // appears.
    EXPECT_TRUE(waitUntil([&] { return !store().isLoading(); }));
}

TEST_F(WorkspaceStoreTest, AnEditDuringTheFinalDecodeDropsTheStaleResult)
{
    writeFile(QStringLiteral("photo.jpg"));
    ScriptedImages scripted;
    makeStore(&scripted);
    m_gate.hold();
    m_gate.permit(2); // the session's own decode and the display's preview
    // Opened directly and without waiting for the picture, because the closed gate keeps the final
    // one from arriving.
    store().open({url(QStringLiteral("photo.jpg"))}, false, OpenSource::filePanel);
    ASSERT_TRUE(waitUntil([&] { return m_gate.entered() == 3; })) << "the final decode waits";
    QList<QSize> published;
    // Connected once the first preview is up, so the list holds only what is published after the
    // edit.
    QObject::connect(&store(), &WorkspaceStore::sessionChanged,
                     [&] { published.append(store().session()->preview.image.size()); });

    store().currentEditSession()->applyGeometry(GeometryCommand::rotateRight);
    // Four and not five: the rotated preview is made from the cached 2048 picture, so the edit
    // needs just one more decode.
    ASSERT_TRUE(waitUntil([&] { return m_gate.entered() == 4; })) << "the edit's own final decode";
    m_gate.release();
    const QSize full = ScriptedImages::pictureSize({3000, 2000}, std::nullopt);
    ASSERT_TRUE(waitForPicture(QStringLiteral("photo.jpg"), full.transposed()));
    settle();
    EXPECT_FALSE(published.contains(full)) << "the unrotated final picture was dropped";
    ASSERT_EQ(published.size(), 2);
    // Taller than wide proves that the edit is in the picture; a height below the full picture's
    // long side, checked next, proves that it is still the preview and not the final one.
    EXPECT_GT(published.first().height(), published.first().width()) << "the rotated preview";
    EXPECT_LT(published.first().height(), full.width());
    EXPECT_EQ(m_gate.requestsFor(QStringLiteral("photo.jpg")),
              (QList<DecodeGate::Request>{{"photo.jpg", 2048}, {"photo.jpg", std::nullopt}, {"photo.jpg", std::nullopt}}))
        << "the preview after the edit came from the cache";
}

// The setup for compare mode, which needs more than one image selected. The middle image stays out
// of the selection, so the tests also show that compare goes by the selection and not by
// neighbouring places.
class CompareTest : public WorkspaceStoreTest
{
protected:
    // Opens a, b and c, selects a and c with c active and displays them in
    // compare mode; returns the decodes the display asked for.
    QList<DecodeGate::Request> compare(ScriptedImages &scripted)
    {
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            writeFile(QString::fromLatin1(name));
        makeStore(&scripted);
        EXPECT_TRUE(openAndShow({url("a.jpg"), url("b.jpg"), url("c.jpg")}));
        SelectionState selection = store().selection();
        // Adds c to the selection and makes it the active image, while a stays selected.
        selection.select(store().session()->assets[2].id, true, false);
        store().setSelection(selection);
        settle();
        // Counted after settling, so that the decodes of the opened image and its neighbour are
        // not taken for those of compare mode.
        const qsizetype before = m_gate.requests().size();
        store().setMode(WorkspaceStore::Mode::compare);
        // Ends on an error as well, because the failing case never gets two pictures and would
        // otherwise run into the timeout.
        waitUntil([&] { return store().comparison().size() == 2 || store().errorMessage(); });
        return m_gate.requests().mid(before);
    }
};

TEST_F(CompareTest, ComparedImagesAreDecodedInOrderAndPublishedTogether)
{
    ScriptedImages scripted;
    const QList<DecodeGate::Request> decodes = compare(scripted);
    // Both requests carry no pixel size: compared images are decoded at full resolution, in the
    // order of the session and not with the active one first.
    EXPECT_EQ(decodes.first(), (DecodeGate::Request{"a.jpg", std::nullopt}));
    EXPECT_EQ(decodes[1], (DecodeGate::Request{"c.jpg", std::nullopt}));
    ASSERT_EQ(store().comparison().size(), 2);
    EXPECT_EQ(store().session()->preview.url.fileName(), "c.jpg");
    // The active image moves to c along with the pictures, so the session and the comparison
    // agree.
    EXPECT_EQ(store().session()->activeAssetID, store().session()->assets[2].id);
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::compare);
}

TEST_F(CompareTest, AFailingDecodeReturnsToTheViewerAndTheImageOnScreen)
{
    ScriptedImages scripted;
    // Only the failure is set; the other properties keep their defaults, so c differs from a in
    // nothing but its decode.
    scripted.add(QStringLiteral("c.jpg"), {.failsToDecode = true});
    compare(scripted);
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
    EXPECT_TRUE(store().comparison().isEmpty());
    EXPECT_EQ(store().selection().activeID, store().session()->assets[0].id) << "a was on screen";
    // Only the active image goes back to a. Both images stay selected, so the user does not have
    // to pick them again.
    EXPECT_EQ(store().selection().selectedIDs.size(), 2);
    ASSERT_TRUE(store().errorMessage());
    EXPECT_TRUE(store().errorMessage()->contains(QStringLiteral("c.jpg")));
}

TEST_F(WorkspaceStoreTest, OnlyExistingNeighboursAreDecodedAheadAndTheGridDecodesNothing)
{
    ScriptedImages scripted;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "single.jpg"})
        writeFile(QString::fromLatin1(name));
    makeStore(&scripted);
    ASSERT_TRUE(openAndShow({url("single.jpg")}));
    settle();
    // The two are its own preview and its final picture.
    EXPECT_EQ(m_gate.requests().size(), 2) << "a session of one image decodes nothing ahead";

    ASSERT_TRUE(openAndShow({url("a.jpg"), url("b.jpg"), url("c.jpg")}));
    ASSERT_TRUE(waitUntil([&] { return store().pipeline().cache().contains(cacheKey("b.jpg", 2048)); }));
    settle();
    // c is two places away from a, and only direct neighbours are decoded ahead.
    EXPECT_TRUE(m_gate.requestsFor(QStringLiteral("c.jpg")).isEmpty());

    const qsizetype before = m_gate.requests().size();
    store().setMode(WorkspaceStore::Mode::grid);
    // Asks for a display outright while in the grid, which must neither decode anything nor leave
    // the image marked as still loading.
    store().reloadDisplay();
    settle();
    EXPECT_EQ(m_gate.requests().size(), before);
    EXPECT_TRUE(store().isCurrentImageLoaded());
}

// Paging on: the neighbours are decoded ahead as soon as the preview is up,
// and showing the neighbour whose decode ahead runs waits for that decode
// rather than cancelling it and decoding the file again.
TEST_F(WorkspaceStoreTest, ShowingANeighbourTakesOverItsDecodeAhead)
{
    ScriptedImages scripted;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        writeFile(QString::fromLatin1(name));
    makeStore(&scripted);
    ASSERT_TRUE(openAndShow({url("a.jpg"), url("b.jpg"), url("c.jpg")}));
    ASSERT_TRUE(waitUntil([&] { return store().pipeline().cache().contains(cacheKey("b.jpg", 2048)); }));
    // Lets the final picture of a finish too, so that the count taken below starts from rest.
    settle();

    // b's preview comes from the cache; its final picture and the decode of
    // c ahead wait at the gate, together.
    m_gate.hold();
    const int before = m_gate.entered();
    store().moveSelection(1, false, QStringLiteral("keyboard"));
    // Two decodes have to wait at the gate at the same time. If c's only began after b's final
    // picture, the count would stop at one more.
    ASSERT_TRUE(waitUntil([&] { return m_gate.entered() == before + 2; }))
        << "c is decoded ahead while b's final picture is";
    EXPECT_EQ(m_gate.requestsFor(QStringLiteral("c.jpg")), (QList<DecodeGate::Request>{{"c.jpg", 2048}}));
    // Kept from before the next move, to see whether moving on to c cancels the decode that is
    // already running for it.
    const std::optional<ImageRequestToken> ahead = store().preheatToken(store().session()->assets[2].id);
    ASSERT_TRUE(ahead);

    store().moveSelection(1, false, QStringLiteral("keyboard"));
    // Checked while the gate is still closed, so the decode cannot have finished and the token
    // shows what the move itself did.
    EXPECT_FALSE(ahead->isCancelled());
    m_gate.release();
    // The full picture's decode is asked for once the preview is up.
    ASSERT_TRUE(waitUntil([&] {
        return store().session()->preview.url == url("c.jpg") && store().isCurrentImageLoaded()
            && m_gate.requestsFor(QStringLiteral("c.jpg")).size() >= 2;
    }));
    EXPECT_EQ(m_gate.requestsFor(QStringLiteral("c.jpg")),
              (QList<DecodeGate::Request>{{"c.jpg", 2048}, {"c.jpg", std::nullopt}}))
        << "c is decoded once at 2048";
    EXPECT_TRUE(store().pipeline().cache().contains(cacheKey("c.jpg", 2048)));
    EXPECT_FALSE(store().errorMessage());
}

TEST_F(WorkspaceStoreTest, AFinalPictureDecodedWhileItsFileMovesIsShownUnderTheNewName)
{
    const QSize full = ScriptedImages::pictureSize({3000, 2000}, std::nullopt);
    const struct
    {
        const char *name;
        const char *newName;
        // Changes the file's name while a decode is waiting. The first case works through the
        // store's rename and ignores both addresses; the second reports a replacement that has
        // already happened on disk.
        std::function<void(WorkspaceStore &, const QUrl &from, const QUrl &to)> move;
    } cases[] = {
        {"renamed", "beach.jpg",
         [](WorkspaceStore &s, const QUrl &, const QUrl &) { ASSERT_TRUE(s.renameCurrentImage(QStringLiteral("beach"))); }},
        {"replaced by a file of another name, with unsaved edits", "photo.webp",
         [](WorkspaceStore &s, const QUrl &from, const QUrl &to) { s.applyReplacedFiles({{from, to}}); }},
    };
    for (const auto &move : cases) {
        SCOPED_TRACE(move.name);
        const QString newName = QString::fromLatin1(move.newName);
        writeFile(QStringLiteral("photo.jpg"));
        // The replacement has to exist on disk before the store is told about it; the rename case
        // does not use it.
        writeFile(QStringLiteral("photo.webp"));
        ScriptedImages scripted;
        makeStore(&scripted);
        ASSERT_TRUE(openAndShow({url("photo.jpg")}));
        settle();
        const int before = m_gate.entered();
        m_gate.hold();
        store().currentEditSession()->applyGeometry(GeometryCommand::rotateRight);
        ASSERT_TRUE(waitUntil([&] { return m_gate.entered() == before + 1; })) << "the edit's final decode waits";

        // The canonical path is worked out before the move runs. That order matters, as Qt returns
        // an empty path for a file that no longer exists.
        move.move(store(), QUrl::fromLocalFile(QFileInfo(path("photo.jpg")).canonicalFilePath()), url(newName));
        // The asset carries its new name at once, although the decode started under the old one is
        // still held.
        ASSERT_EQ(store().currentAsset()->url, url(newName));
        m_gate.release();
        ASSERT_TRUE(waitUntil([&] {
            // The swapped sides tell the edited final picture from the unrotated one shown before.
            return store().session() && store().session()->preview.image.size() == full.transposed();
        }));
        EXPECT_EQ(store().session()->preview.url, url(newName));
        EXPECT_TRUE(store().isCurrentImageLoaded());
        EXPECT_TRUE(store().canBeginEditing());
        // Closes the store before its files go. Both names are then cleared so that the next case
        // starts afresh; removing one that is already gone merely returns false.
        m_store.reset();
        QFile::remove(path(newName));
        QFile::remove(path("photo.jpg"));
    }
}

TEST_F(WorkspaceStoreTest, AnImageWhoseFileWasDeletedLeavesTheWindowWithItsName)
{
    for (const char *name : {"a.png", "b.png", "c.png"})
        writeImage(QString::fromLatin1(name));
    makeStore();
    ASSERT_TRUE(openAndShow({url("a.png"), url("b.png"), url("c.png")}));
    settle();
    // Paged to as the window does, by the identifier it was opened under.
    SelectionState paging = store().selection();
    paging.select(ImageAsset::identifier(url("b.png")), false, false);
    ASSERT_TRUE(QFile::remove(path("b.png")));
    // b's preview was decoded ahead while the file still existed. Without this it would be shown
    // from the cache instead of the missing file being noticed.
    store().pipeline().clearCache();

    store().setSelection(paging);
    store().reloadDisplay();
    ASSERT_TRUE(waitUntil([&] { return store().errorMessage().has_value(); }));
    EXPECT_EQ(store().errorMessage(), QStringLiteral("“b.png” no longer exists."));
    QStringList names;
    for (const ImageAsset &asset : store().session()->assets)
        names.append(asset.url.fileName());
    EXPECT_EQ(names, QStringList({"a.png", "c.png"}));
    // The selection's order has to shrink along with the assets, or paging could still land on the
    // removed image.
    EXPECT_EQ(store().selection().order.size(), 2);
    // By now another image has taken b's place. The message is checked again afterwards because
    // showing that image must not clear it.
    ASSERT_TRUE(waitUntil([&] { return store().isCurrentImageLoaded() && !store().isLoading(); }));
    EXPECT_NE(store().session()->preview.url.fileName(), QStringLiteral("b.png"));
    EXPECT_EQ(store().errorMessage(), QStringLiteral("“b.png” no longer exists."));
}

} // namespace
