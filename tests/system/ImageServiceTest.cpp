// Checking what a file-manager or launcher action sends: the action's name,
// the selection as URLs, and the operands of a launch.
#include "system/ImageService.h"

#include "model/errors/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <unistd.h>

namespace {

using Kind = ImageServiceError::Kind;

// Gives each case a folder of real files, subfolders, a link and a FIFO, because the checks depend
// on what the file system says about a path and not on its name alone.
class ImageServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        for (const char *name : {"a.png", "b.png", "c.jpg"})
            touch(QString::fromLatin1(name));
        ASSERT_TRUE(QDir(m_folder.path()).mkpath("d1"));
        ASSERT_TRUE(QDir(m_folder.path()).mkpath("d2"));
        // The target is relative, so it is resolved from the link's own folder and leads to the
        // a.png beside it.
        ASSERT_EQ(::symlink("a.png", QFile::encodeName(path("link.png")).constData()), 0);
        // A FIFO exists but is neither a regular file nor a folder. Opening one for reading can
        // block until a writer appears.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    }
    QString path(const QString &name) const { return QDir(m_folder.path()).filePath(name); }
    // Gives the form expected in a finished request, with links resolved, also those in the path
    // of the temporary folder. The file must exist, since canonicalFilePath() is empty for a
    // missing one.
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(QFileInfo(path(name)).canonicalFilePath()); }
    // A failed ASSERT leaves only this function, but a fatal failure during SetUp still keeps the
    // test body from running.
    void touch(const QString &name)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Names containing "://" are taken as complete URLs; others are placed in the folder without
    // resolving links, so "link.png" reaches the code under test still as a link.
    QList<QUrl> urls(const QStringList &names) const
    {
        QList<QUrl> list;
        for (const QString &name : names)
            list.append(name.contains(QLatin1String("://")) ? QUrl(name) : QUrl::fromLocalFile(path(name)));
        return list;
    }

    QTemporaryDir m_folder;
};

TEST_F(ImageServiceTest, ActionsAreMatchedExactly)
{
    EXPECT_EQ(imageServiceAction("compress"), ImageServiceAction::compress);
    EXPECT_EQ(imageServiceAction("resize"), ImageServiceAction::resize);
    // These differ from a real name only in letter case, a space or being empty, so matching must
    // neither trim nor fold case.
    for (const char *name : {"Compress", "", "ERASE", "cut out", "compress "})
        EXPECT_EQ(imageServiceAction(QString::fromLatin1(name)), std::nullopt) << name;
    for (ImageServiceAction action : {ImageServiceAction::compress, ImageServiceAction::erase,
                                      ImageServiceAction::cutout, ImageServiceAction::resize})
        EXPECT_EQ(imageServiceAction(imageServiceActionName(action)), action);
}

TEST_F(ImageServiceTest, ValidationTable)
{
    struct Row
    {
        const char *name;
        ImageServiceAction action;
        QStringList items;
        // An ImageServiceError's kind, or a message of another error.
        std::variant<std::monostate, Kind, QString> error;
        // Names in the order the request should hold them; not looked at when an error is
        // expected.
        QStringList expected;
    };
    // An empty third-from-last idea of an error, written {}, selects std::monostate and means that
    // the selection is accepted. The link row yields one URL, since link.png resolves to a.png and
    // counts as a repeat. A single web address refuses the whole selection instead of being left
    // out.
    const Row rows[] = {
        {"no files", ImageServiceAction::compress, {}, Kind::noFiles, {}},
        {"only web URIs", ImageServiceAction::compress, {"https://example.org/b.png"}, Kind::noFiles, {}},
        {"a web URI among files", ImageServiceAction::erase, {"a.png", "https://example.org/b.png"}, Kind::noFiles, {}},
        {"a missing file is named", ImageServiceAction::compress, {"a.png", "gone.png"},
         QStringLiteral("“gone.png”: No such file or directory"), {}},
        {"a FIFO", ImageServiceAction::compress, {"pipe"}, Kind::noFiles, {}},
        {"a file and a link to it", ImageServiceAction::erase, {"a.png", "link.png"}, {}, {"a.png"}},
        {"two files for resize", ImageServiceAction::resize, {"a.png", "b.png"}, Kind::singleImage, {}},
        {"a folder for erase passes", ImageServiceAction::erase, {"d1"}, {}, {"d1"}},
        {"three files and two folders, in order", ImageServiceAction::compress,
         {"c.jpg", "d2", "a.png", "d1", "b.png"}, {}, {"c.jpg", "d2", "a.png", "d1", "b.png"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            const ImageServiceRequest request = ImageServiceRequest::make(row.action, urls(row.items));
            // Reached only when make() did not throw, so a row that expects an error fails here.
            // ASSERT leaves the whole test, and the rows after it are not run.
            ASSERT_TRUE(std::holds_alternative<std::monostate>(row.error)) << "accepted";
            EXPECT_EQ(request.action, row.action);
            QList<QUrl> expected;
            for (const QString &name : row.expected)
                expected.append(url(name));
            EXPECT_EQ(request.urls, expected);
        } catch (const ImageServiceError &error) {
            ASSERT_TRUE(std::holds_alternative<Kind>(row.error)) << error.localizedDescription().toStdString();
            EXPECT_EQ(error.kind(), std::get<Kind>(row.error));
        } catch (const LocalizedError &error) {
            ASSERT_TRUE(std::holds_alternative<QString>(row.error)) << error.localizedDescription().toStdString();
            EXPECT_EQ(error.localizedDescription(), std::get<QString>(row.error));
        }
    }
}

// A key whose comparisons are counted.
struct CountedKey
{
    int value;
    // Shared by all keys, so it has to be set to zero right before the measured call.
    static inline qint64 comparisons = 0;
    friend bool operator==(const CountedKey &a, const CountedKey &b)
    {
        ++comparisons;
        return a.value == b.value;
    }
    // Hashes the same field that equality compares, as a hash container requires. Hashing does not
    // raise the counter.
    friend size_t qHash(const CountedKey &key, size_t seed = 0) { return qHash(key.value, seed); }
};

TEST(FirstOccurrences, AHundredThousandItemsCostOneLookupEach)
{
    // Every tenth item repeats an earlier one.
    const int count = 100000;
    QList<int> items;
    // For i = 9 the item is 4, which index 4 already holds.
    for (int i = 0; i < count; ++i)
        items.append(i % 10 == 9 ? i / 2 : i);
    CountedKey::comparisons = 0;
    const QList<int> kept = firstOccurrences(items, [](int item) { return CountedKey{item}; });
    // The limit is 200,000 comparisons. Comparing each item with all those kept before it would
    // need billions.
    EXPECT_LE(CountedKey::comparisons, 2 * count) << "comparisons grow with the square of the count";
    QList<int> expected;
    // Works out the expected order separately with plain int keys, which leave the counter alone.
    QSet<int> seen;
    for (int item : items) {
        if (!seen.contains(item)) {
            seen.insert(item);
            expected.append(item);
        }
    }
    EXPECT_EQ(kept, expected);
}

TEST_F(ImageServiceTest, MessagesAreTheUsersOwn)
{
    EXPECT_EQ(ImageServiceError(Kind::noFiles).localizedDescription(),
              "Select images or a folder in the file manager, then try again.");
    EXPECT_EQ(ImageServiceError(Kind::singleImage).localizedDescription(), "Select one image to use this tool.");
    EXPECT_EQ(ImageServiceError(Kind::noImages).localizedDescription(),
              "The selected folders contain no images. Subfolders are not included.");
    EXPECT_EQ(unknownServiceActionMessage("Compress"),
              "“Compress” is not a service action. Use compress, erase, cutout or resize.");
}

TEST_F(ImageServiceTest, OperandsBecomeURLs)
{
    const QString work = m_folder.path();
    // The second argument is the folder that relative operands start from. Neither "-x.png" nor
    // the last name exists there, so operands are converted without checking for a file.
    const QList<QUrl> got = serviceOperandURLs(
        {"a.png", "d1/../b.png", path("c.jpg"), QUrl::fromLocalFile(path("d1")).toString(), "https://example.org/x.png",
         "-x.png", "name with $(id).png"},
        work);
    // Stops here on a wrong size, because the indexed reads below go up to got[6].
    ASSERT_EQ(got.size(), 7);
    EXPECT_EQ(got[0], QUrl::fromLocalFile(path("a.png")));
    EXPECT_EQ(got[1], QUrl::fromLocalFile(path("b.png")));
    EXPECT_EQ(got[2], QUrl::fromLocalFile(path("c.jpg")));
    EXPECT_EQ(got[3], QUrl::fromLocalFile(path("d1")));
    // A web address is passed on as it is; refusing it is left to ImageServiceRequest::make.
    EXPECT_FALSE(got[4].isLocalFile());
    // A leading dash makes no option out of an operand at this stage, and below, "$(id)" stays
    // literal text.
    EXPECT_EQ(got[5], QUrl::fromLocalFile(path("-x.png")));
    EXPECT_EQ(got[6], QUrl::fromLocalFile(path("name with $(id).png")));
}

} // namespace
