// The session record: its stored form, the records it refuses as a whole and
// the values it drops so that a record is never lost to one of them.
#include "app/AppSessionStore.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks how window snapshots survive the trip through AppSessionStore, using a defaults file in a
// temporary folder of each test's own. Snapshots built by the two helpers are saved and loaded
// again, and the raw record under AppSessionStore::key() is read beside them to pin its JSON.
// Hand-written records go the other way, through decode() alone and then through load(), because
// decode() reports a refusal and load() turns it into an empty list. The last test works on the
// standard defaults instead and must clean up after itself.
class AppSessionStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // missing folder.
        ASSERT_TRUE(folder.isValid());
        defaults = UserDefaults::atPath(folder.filePath("defaults.json"));
    }

    // Declared before the defaults so that it is destroyed after them, and the file's folder
    // outlives its user.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
};

// A space and a percent sign in the paths exercise URL escaping, and only the first file has a
// bookmark. The active file is c.png, while c.png and d%.webp are both selected.
WorkspaceSnapshot viewerWithThreeFiles()
{
    WorkspaceSnapshot window;
    window.files = {
        {QUrl::fromLocalFile("/pictures/a b.jpg"), QByteArray("mark"), false, false},
        {QUrl::fromLocalFile("/pictures/c.png"), std::nullopt, true, true},
        {QUrl::fromLocalFile("/pictures/d%.webp"), std::nullopt, false, true},
    };
    window.frame = QRectF(40, 60, 900, 700);
    return window;
}

// Leaves the frame unset and fills the scroll origin, the reverse of the viewer window. The size
// 176 differs from 144, the value a dropped size loads as.
WorkspaceSnapshot gridWithInspector()
{
    WorkspaceSnapshot window;
    window.files = {{QUrl::fromLocalFile("/pictures/e.jpg"), std::nullopt, true, false}};
    window.mode = "grid";
    window.inspector = true;
    window.thumbnailSize = 176;
    window.gridScrollOrigin = QPointF(0, 412.5);
    return window;
}

TEST_F(AppSessionStoreTest, WindowsComeBackAsTheyWereSaved)
{
    const AppSessionStore store(defaults.get());
    const QList<WorkspaceSnapshot> windows{viewerWithThreeFiles(), gridWithInspector()};
    ASSERT_TRUE(store.save(windows));
    EXPECT_EQ(store.load(), windows);
    // Kept as data holding compact JSON in the documented shape.
    const QByteArray record = defaults->dataValue(AppSessionStore::key());
    EXPECT_TRUE(record.startsWith(R"({"version":1,"windows":[)")) << record.toStdString();
    // A frame is stored as an origin pair and a size pair, so QRectF(40, 60, 900, 700) becomes
    // [[40,60],[900,700]].
    EXPECT_TRUE(record.contains(R"("frame":[[40,60],[900,700]])")) << record.toStdString();
    EXPECT_TRUE(record.contains(R"("bookmark":"bWFyaw==")")) << record.toStdString();
    // An empty list replaces the record.
    ASSERT_TRUE(store.save({}));
    EXPECT_TRUE(store.load().isEmpty());
    // load() is empty for a refused record too, so decode() has to show that this one is valid and
    // holds no windows.
    EXPECT_EQ(AppSessionStore::decode(defaults->dataValue(AppSessionStore::key())), QList<WorkspaceSnapshot>());
}

TEST_F(AppSessionStoreTest, ARecordWithOneBadPartLoadsAsNoWindows)
{
    const QByteArray file = R"({"url":"file:///a.jpg","isActive":true,"isSelected":false})";
    const auto record = [](const QByteArray &windows, int version = 1) {
        return R"({"version":)" + QByteArray::number(version) + R"(,"windows":[)" + windows + "]}";
    };
    // The extra text lands right behind the thumbnail size, so it must begin with its own comma.
    const auto window = [](const QByteArray &files, const QByteArray &extra = {}) {
        return R"({"files":[)" + files + R"(],"mode":"viewer","inspector":false,"thumbnailSize":144)" + extra + "}";
    };
    // Guards the table below: if the plain record were refused, the rows would pass for the wrong
    // reason.
    ASSERT_EQ(AppSessionStore::decode(record(window(file))).value_or(QList<WorkspaceSnapshot>()).size(), 1);

    struct Row
    {
        const char *name;
        QByteArray record;
    };
    const Row rows[] = {
        {"version 2", record(window(file), 2)},
        {"a file without isSelected", record(window(R"({"url":"file:///a.jpg","isActive":true})"))},
        {"a window without thumbnailSize", record(R"({"files":[],"mode":"viewer","inspector":false})")},
        {"a Boolean given as text", record(window(R"({"url":"file:///a.jpg","isActive":"yes","isSelected":false})"))},
        {"a URL that does not parse", record(window(R"({"url":"file://[::1/a.jpg","isActive":true,"isSelected":false})"))},
        {"an empty URL", record(window(R"({"url":"","isActive":true,"isSelected":false})"))},
        {"a bookmark that is not base64",
         record(window(R"({"url":"file:///a.jpg","bookmark":"***","isActive":true,"isSelected":false})"))},
        {"a frame of three numbers", record(window(file, R"(,"frame":[[0,0],[10]])"))},
        {"not JSON", "{\"version\":1,"},
        {"a list at the root", "[]"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AppSessionStore::decode(row.record), std::nullopt);
        defaults->setData(AppSessionStore::key(), row.record);
        EXPECT_TRUE(AppSessionStore(defaults.get()).load().isEmpty());
    }

    // Unknown keys, null optionals and any mode text are accepted.
    const std::optional<QList<WorkspaceSnapshot>> lenient =
        AppSessionStore::decode(record(window(file, R"(,"frame":null,"gridScrollOrigin":null,"other":3)")
                                           .replace(R"("mode":"viewer")", R"("mode":"")")));
    // The optional is tested first, so the size is not read from an empty one.
    ASSERT_TRUE(lenient && lenient->size() == 1);
    EXPECT_EQ(lenient->first().mode, QString());
    EXPECT_EQ(lenient->first().frame, std::nullopt);
}

TEST_F(AppSessionStoreTest, NumbersJsonCannotHoldAreDroppedInsteadOfLosingTheRecord)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Each pair or rectangle mixes a bad number with good ones, such as (nan, 10), to show that
    // one bad part drops the whole value.
    WorkspaceSnapshot bad = gridWithInspector();
    bad.gridScrollOrigin = QPointF(nan, 10);
    bad.frame = QRectF(0, 0, infinity, 500);
    bad.thumbnailSize = nan;
    const AppSessionStore store(defaults.get());
    ASSERT_TRUE(store.save({viewerWithThreeFiles(), bad}));
    const QList<WorkspaceSnapshot> loaded = store.load();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0], viewerWithThreeFiles());
    EXPECT_EQ(loaded[1].files, bad.files);
    EXPECT_EQ(loaded[1].gridScrollOrigin, std::nullopt);
    EXPECT_EQ(loaded[1].frame, std::nullopt);
    // The size cannot simply be left out, since a window without it spoils the record, so it falls
    // back to 144.
    EXPECT_EQ(loaded[1].thumbnailSize, 144);
}

TEST_F(AppSessionStoreTest, InTestModeTheStandardSuiteIsNeitherReadNorWritten)
{
    UserDefaults &standard = UserDefaults::standard();
    // Written past the store, so that load() below has something it could wrongly return.
    standard.setData(AppSessionStore::key(), AppSessionStore::encode({gridWithInspector()}));
    const AppSessionStore store(&standard);
    EXPECT_EQ(store.defaults(), nullptr);
    EXPECT_TRUE(store.load().isEmpty());
    // An empty save would wipe the record if it got through, which the next check would notice.
    EXPECT_FALSE(store.save({}));
    EXPECT_EQ(AppSessionStore::decode(standard.dataValue(AppSessionStore::key())),
              QList<WorkspaceSnapshot>{gridWithInspector()});
    // The standard defaults are shared by the whole test program, so the key must not stay behind.
    standard.remove(AppSessionStore::key());
}

} // namespace
