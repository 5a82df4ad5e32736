// The inspector's metadata.

#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"

#include <QFile>
#include <QSignalSpy>

#include <future>
#include <stdexcept>

namespace {

using Field = ImageMetadata::Field;

// Checks what the inspector holds as the selection, the edits and its visibility change. openThree
// sets up the images, select changes the selection and waits, and value looks up one field among
// the published entries. Reads run on the loader's queue and publish later, so a wait on
// metadataIsLoading stands between a request and its check. Where the order of request and result
// matters, a test keeps that queue busy with a promise until it is ready.
class MetadataTest : public WorkspaceStoreTest
{
protected:
    // a and c are 64 x 48 PNGs, b an 80 x 60 PNG; a is active.
    void openThree()
    {
        writeImage(QStringLiteral("a.png"));
        writeImage(QStringLiteral("b.png"), {.width = 80, .height = 60});
        writeImage(QStringLiteral("c.png"));
        makeStore();
        ASSERT_TRUE(openAndShow({url("a.png"), url("b.png"), url("c.png")}));
    }
    QString id(int index) const { return m_store->session()->assets[index].id; }

    // Selects the images at `selected` with the one at `active` active, as
    // a selection change does, and waits for the inspector.
    void select(const QList<int> &selected, int active)
    {
        // Starts from the current selection and replaces only the IDs. The active image need not
        // be among the selected ones, which one test uses.
        SelectionState selection = store().selection();
        selection.selectedIDs.clear();
        for (const int index : selected)
            selection.selectedIDs.insert(id(index));
        selection.activeID = id(active);
        store().setSelection(selection);
        // Asked for after the selection is set, as the request has to be made for the new one.
        store().reloadMetadata();
        waitForMetadata();
    }
    void waitForMetadata()
    {
        // Passes at once when nothing is loading, so it is useful only after a request has been
        // made.
        ASSERT_TRUE(waitUntil([&] { return !store().metadataIsLoading(); }));
    }
    std::optional<ImageMetadata::Value> value(Field field) const
    {
        for (const ImageMetadata::Entry &entry : m_store->metadataEntries()) {
            if (entry.field == field)
                return entry.value;
        }
        // No value means that the field has no entry, which is how a test sees that the selected
        // images differ in it.
        return std::nullopt;
    }
};

TEST_F(MetadataTest, AHiddenInspectorLoadsNothing)
{
    openThree();
    // A load would change the flag to true and back, so a count of 0 shows that none was even
    // begun.
    QSignalSpy loading(&store(), &WorkspaceStore::metadataIsLoadingChanged);
    select({0, 1}, 1);
    select({2}, 2);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_TRUE(store().metadataEntries().isEmpty());
}

TEST_F(MetadataTest, SeveralSelectedShowWhatTheyShareOneShowsTheActiveImage)
{
    openThree();
    QSignalSpy loading(&store(), &WorkspaceStore::metadataIsLoadingChanged);
    store().setInspectorPresented(true);
    waitForMetadata();
    // One load makes two changes: to true when it begins and to false when it ends.
    ASSERT_EQ(loading.count(), 2);
    EXPECT_EQ(loading.first().first(), true);
    EXPECT_EQ(value(Field::dimensions), ImageMetadata::Value::dimensions(64, 48));

    select({0, 1, 2}, 0);
    EXPECT_TRUE(value(Field::format));
    EXPECT_FALSE(value(Field::dimensions)) << "b differs";
    EXPECT_FALSE(value(Field::filename));

    select({0, 2}, 0);
    EXPECT_EQ(value(Field::dimensions), ImageMetadata::Value::dimensions(64, 48));

    select({0}, 1);
    EXPECT_EQ(value(Field::dimensions), ImageMetadata::Value::dimensions(80, 60))
        << "one selected image is no multiple selection: the active one shows";
    EXPECT_EQ(value(Field::filename), ImageMetadata::Value::text(QStringLiteral("b.png")));
}

TEST_F(MetadataTest, ARotatedImageShowsItsEditedSize)
{
    openThree();
    store().setInspectorPresented(true);
    waitForMetadata();
    // Nothing asks for a reload here: the edit itself has to bring one about. Turning 64 x 48 to
    // the left gives 48 x 64, which is shown beside the file's own size and not in its place.
    store().currentEditSession()->applyGeometry(GeometryCommand::rotateLeft);
    waitForMetadata();
    EXPECT_EQ(value(Field::dimensions), ImageMetadata::Value::dimensions(64, 48));
    EXPECT_EQ(value(Field::editedDimensions), ImageMetadata::Value::dimensions(48, 64));
}

TEST_F(MetadataTest, OnlyTheNewestRequestPublishes)
{
    openThree();
    store().setInspectorPresented(true);
    waitForMetadata();
    // Connected after the first load has ended, so that its entries are not counted.
    QList<QList<ImageMetadata::Entry>> published;
    QObject::connect(&store(), &WorkspaceStore::metadataEntriesChanged,
                     [&] { published.append(store().metadataEntries()); });

    // The loader is busy until both requests are made, so that the first
    // cannot finish before the second begins.
    std::promise<void> busy;
    QFuture<void> blocking = store().loader().queue().run([done = busy.get_future().share()] { done.wait(); });
    SelectionState selection = store().selection();
    selection.select(id(1), false, false);
    store().setSelection(selection);
    store().reloadMetadata();
    selection.select(id(2), false, false);
    store().setSelection(selection);
    store().reloadMetadata();
    busy.set_value();
    waitForMetadata();
    // Gives the outdated first request time to publish after all, as the loading flag speaks only
    // for the newest one.
    settle();
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(value(Field::filename), ImageMetadata::Value::text(QStringLiteral("c.png")));
}

TEST_F(MetadataTest, AFailedReadShowsItsMessageAndHidingEmptiesTheInspector)
{
    openThree();
    // The file goes after the images are open but before the inspector first reads it, so it is
    // the metadata read that fails.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("a.png"))));
    store().setInspectorPresented(true);
    waitForMetadata();
    EXPECT_TRUE(store().metadataError());
    EXPECT_TRUE(store().metadataEntries().isEmpty());

    select({1}, 1);
    EXPECT_FALSE(store().metadataError()) << "the next request starts clean";
    EXPECT_FALSE(store().metadataEntries().isEmpty());

    store().setInspectorPresented(false);
    // No wait comes before these checks: hiding empties the inspector at once.
    EXPECT_TRUE(store().metadataEntries().isEmpty());
    EXPECT_FALSE(store().metadataIsLoading());
}

TEST_F(MetadataTest, AReadEndingInAnExceptionOfAnyKindEndsTheLoading)
{
    openThree();
    // The second row throws an int, which a handler for std::exception does not catch. If it
    // slipped through, the inspector would go on loading for ever.
    const struct
    {
        const char *name;
        std::function<void()> fail;
    } cases[] = {
        {"a standard error", [] { throw std::runtime_error("unreadable"); }},
        {"an exception of another type", [] { throw 42; }},
    };
    for (const auto &failure : cases) {
        SCOPED_TRACE(failure.name);
        // Hiding first makes the showing below a real change in both rows, and so a new request.
        store().setInspectorPresented(false);
        store().readMetadata = [fail = failure.fail](const QList<ImageAsset> &, const auto &,
                                                     const CancellationToken &) -> ImageMetadata {
            fail();
            // Not reached, as both functions throw; it is there for the lambda's return type.
            return {};
        };
        // The loader is busy until the request is made, so that the read
        // cannot end within it.
        std::promise<void> busy;
        store().loader().queue().run([done = busy.get_future().share()] { done.wait(); });
        store().setInspectorPresented(true);
        EXPECT_TRUE(store().metadataIsLoading());
        busy.set_value();
        EXPECT_TRUE(waitUntil([&] { return !store().metadataIsLoading(); }));
        EXPECT_TRUE(store().metadataError());
        EXPECT_TRUE(store().metadataEntries().isEmpty());
    }
}

// Uses the base fixture, as no images are wanted. Without a session there is nothing to read, so
// the flag is checked directly, with no wait.
TEST_F(WorkspaceStoreTest, AnEmptyWindowShowsAnEmptyInspector)
{
    makeStore();
    store().setInspectorPresented(true);
    EXPECT_TRUE(store().metadataEntries().isEmpty());
    EXPECT_FALSE(store().metadataIsLoading());
}

} // namespace
