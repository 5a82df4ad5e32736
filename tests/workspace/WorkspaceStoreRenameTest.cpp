// Renaming the file of the image on display: the name rule, refused names,
// taken names and a name taken while the file is being moved.

#include "ToolStandIn.h"
#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/MarkupState.h"

#include <QFile>

#include <unistd.h>

namespace {

// Follows a rename from the typed text to the file on disk. The name rule is tried by itself
// first, as a table of typed and current names. The other tests rename through a store that shows
// two images, and compare the disk, the asset, the message and the usage events. A rename that
// does not succeed has to leave the file and the asset's URL as they were. To have a name taken at
// the last moment, tests wrap the store's move function and put a file at the destination just
// before the real move runs.
TEST(RenamedFileNameTest, KeepsTheExtensionAndRefusesNoChange)
{
    const struct
    {
        const char *name;
        const char *typed;
        const char *current;
        // No value means that there is nothing to rename. IMG_1 gets its extension back, becomes
        // IMG_1.jpg and so equals the current name; three blanks are trimmed to nothing.
        std::optional<QString> expected;
    } cases[] = {
        {"blanks trimmed, extension added", " beach \n", "IMG_1.jpg", QStringLiteral("beach.jpg")},
        {"same extension in other case", "beach.JPG", "IMG_1.jpg", QStringLiteral("beach.JPG")},
        {"another extension is part of the name", "beach.png", "IMG_1.jpg", QStringLiteral("beach.png.jpg")},
        {"a spelling of the same type still differs", "beach.jpeg", "IMG_1.jpg", QStringLiteral("beach.jpeg.jpg")},
        {"letter case only", "img_1.JPG", "IMG_1.jpg", QStringLiteral("img_1.JPG")},
        {"the current name", "IMG_1.jpg", "IMG_1.jpg", std::nullopt},
        {"the current name without its extension", "IMG_1", "IMG_1.jpg", std::nullopt},
        {"empty", "   ", "IMG_1.jpg", std::nullopt},
        {"a file without extension", "notes", "README", QStringLiteral("notes")},
    };
    for (const auto &rule : cases) {
        SCOPED_TRACE(rule.name);
        EXPECT_EQ(WorkspaceStore::renamedFileName(QString::fromUtf8(rule.typed),
                                                  QUrl::fromLocalFile(QStringLiteral("/photos/") +
                                                                      QString::fromUtf8(rule.current))),
                  rule.expected);
    }
}

class RenameTest : public WorkspaceStoreTest
{
protected:
    void SetUp() override
    {
        writeFile(QStringLiteral("IMG_1.jpg"));
        writeFile(QStringLiteral("IMG_2.jpg"));
        makeStore(&m_scripted);
        ASSERT_TRUE(openAndShow({url("IMG_1.jpg"), url("IMG_2.jpg")}));
        // The ID from before any rename, to show later that the asset keeps it.
        m_id = store().currentAsset()->id;
    }
    bool exists(const QString &name) const { return QFile::exists(path(name)); }
    QString contents(const QString &name) const
    {
        QFile file(path(name));
        // A file that cannot be opened reads as empty text, so this is of use only against
        // contents that are not empty.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The usage events of renaming, in order.
    QString renameEvents() const
    {
        QStringList names;
        for (const auto &event : eventsOf(QStringLiteral("rename")))
            names.append(event.event);
        return names.join(u',');
    }

    ScriptedImages m_scripted;
    QString m_id;
};

TEST_F(RenameTest, TheImageFollowsItsRenamedFileWithItsEditsAndSelection)
{
    // An unsaved edit, there so that the test can see it survive the rename.
    store().transformImage(GeometryCommand::rotateLeft);
    // Taken after the rotation, so that the growth checked below comes from the rename and not
    // from the edit.
    const qint64 generation = store().editGeneration();
    const QUuid sessionID = store().session()->id;

    EXPECT_TRUE(store().renameCurrentImage(QStringLiteral(" beach ")));
    EXPECT_TRUE(exists(QStringLiteral("beach.jpg")));
    EXPECT_FALSE(exists(QStringLiteral("IMG_1.jpg")));
    const ImageAsset renamed = *store().currentAsset();
    EXPECT_EQ(renamed.id, m_id);
    EXPECT_EQ(renamed.url, url("beach.jpg"));
    EXPECT_EQ(store().session()->id, sessionID);
    EXPECT_EQ(store().session()->preview.url, url("beach.jpg"));
    EXPECT_TRUE(store().currentEditSession()->hasUnsavedEdits());
    EXPECT_EQ(store().selection().activeID, m_id);
    EXPECT_GT(store().editGeneration(), generation);
    EXPECT_FALSE(store().errorMessage());
    EXPECT_EQ(renameEvents(), QStringLiteral("feature_started,feature_completed"));

    // The second rename starts from the new name beach.jpg. As .jpeg is not the same extension as
    // .jpg, it stays part of the name and .jpg is added after it.
    EXPECT_TRUE(store().renameCurrentImage(QStringLiteral("beach.jpeg")));
    EXPECT_TRUE(exists(QStringLiteral("beach.jpeg.jpg")));
}

TEST_F(RenameTest, RefusedNamesAreExplainedAndMoveNothing)
{
    const QString filenameMessage = QStringLiteral("A filename can’t contain “/” or “:”, or start with “.”.");
    // This file is not among the open images: a name counts as taken because of what is on the
    // disk, not because of what the window shows.
    writeFile(QStringLiteral("beach.jpg"));
    // The blank before .x is trimmed before the name is judged, so the dot counts as its first
    // character. The last two rows change nothing, and for them the refusal comes without a
    // message.
    const struct
    {
        const char *typed;
        std::optional<QString> message;
    } cases[] = {
        {"a/b", filenameMessage},
        {"a:b", filenameMessage},
        {" .x", filenameMessage},
        {"beach", QStringLiteral("The name “beach.jpg” is already taken. Choose a different name.")},
        {"IMG_1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.typed);
        // Cleared for every row, so that a message from the row before cannot pass for this one's.
        store().setErrorMessage(std::nullopt);
        EXPECT_FALSE(store().renameCurrentImage(QString::fromUtf8(refused.typed)));
        EXPECT_EQ(store().errorMessage(), refused.message);
        EXPECT_TRUE(exists(QStringLiteral("IMG_1.jpg")));
        EXPECT_EQ(store().currentAsset()->url, url("IMG_1.jpg"));
    }
    // A name refused before the move reports no event at all, whereas a move that is tried and
    // fails reports a start and a failure.
    EXPECT_TRUE(eventsOf(QStringLiteral("rename")).isEmpty());
}

TEST_F(RenameTest, ANameTooLongIsNamedOnceWithTheSystemsReason)
{
    // Common file systems allow 255 bytes for a name. 300 letters break none of the rules on
    // characters, so it is the system that refuses the name, and its reason is what the message
    // gives.
    const QString typed(300, u'a');
    EXPECT_FALSE(store().renameCurrentImage(typed));
    EXPECT_EQ(store().errorMessage(), QStringLiteral("“%1.jpg”: File name too long").arg(typed));
    EXPECT_TRUE(exists(QStringLiteral("IMG_1.jpg")));
}

TEST_F(RenameTest, AFileThatTakesTheNameDuringTheMoveIsNeverOverwritten)
{
    // The real move is kept and called after the other file has been written. The name is thus
    // free when the store checks it and taken when the move runs, which a check beforehand cannot
    // notice.
    const auto move = store().moveFileWithoutReplacing;
    store().moveFileWithoutReplacing = [move](const QString &source, const QString &destination) {
        QFile intruder(destination);
        EXPECT_TRUE(intruder.open(QIODevice::WriteOnly));
        intruder.write("another program's file");
        intruder.close();
        return move(source, destination);
    };
    EXPECT_FALSE(store().renameCurrentImage(QStringLiteral("beach")));
    EXPECT_EQ(contents(QStringLiteral("beach.jpg")), QStringLiteral("another program's file"));
    EXPECT_TRUE(exists(QStringLiteral("IMG_1.jpg")));
    EXPECT_EQ(store().currentAsset()->url, url("IMG_1.jpg"));
    EXPECT_EQ(store().errorMessage(), QStringLiteral("The name “beach.jpg” is already taken. Choose a different name."));
    // The start shows that the name had passed the check and the move was tried.
    EXPECT_EQ(renameEvents(), QStringLiteral("feature_started,feature_failed"));
}

// Only a name held by the file itself, spelt in other letter case, may be
// taken by a plain rename: a hard link under another name is not that, and a
// file another program puts at the name during the move is never replaced.
TEST_F(RenameTest, ANameHeldByTheFileItselfIsTakenOnlyInOtherLetterCase)
{
    const struct
    {
        const char *name;
        const char *typed;
        const char *target;
        bool intruderDuringMove;
    } cases[] = {
        {"a file put at the respelt name during the move", "img_1", "img_1.jpg", true},
        {"a hard link under another name", "beach", "beach.jpg", false},
    };
    const auto move = store().moveFileWithoutReplacing;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const QString target = QString::fromLatin1(row.target);
        // Gives the image's file a second name, so that the destination exists but is the very
        // same file. The first row needs a file system that tells letter case apart; on another
        // one img_1.jpg would already exist and the link would fail.
        ASSERT_EQ(::link(QFile::encodeName(path(QStringLiteral("IMG_1.jpg"))).constData(),
                         QFile::encodeName(path(target)).constData()),
                  0);
        store().moveFileWithoutReplacing = [&](const QString &source, const QString &destination) {
            if (row.intruderDuringMove) {
                // The link has to go first. Opened for writing while still linked, it would lead
                // to the image's own file, and IMG_1.jpg would be overwritten through its second
                // name.
                QFile::remove(destination);
                QFile intruder(destination);
                EXPECT_TRUE(intruder.open(QIODevice::WriteOnly));
                intruder.write("another program's file");
            }
            return move(source, destination);
        };
        store().setErrorMessage(std::nullopt);
        EXPECT_FALSE(store().renameCurrentImage(QString::fromLatin1(row.typed)));
        EXPECT_EQ(store().errorMessage(),
                  QStringLiteral("The name “%1” is already taken. Choose a different name.").arg(target));
        EXPECT_TRUE(exists(QStringLiteral("IMG_1.jpg")));
        EXPECT_EQ(store().currentAsset()->url, url("IMG_1.jpg"));
        // In the other row the target is still the link and holds the image's own contents, so
        // there is nothing of another program's to look for.
        if (row.intruderDuringMove) {
            EXPECT_EQ(contents(target), QStringLiteral("another program's file"));
        }
        QFile::remove(path(target));
    }
}

TEST_F(RenameTest, RenamingIsRefusedSilentlyWhileTheWindowCannotTakeIt)
{
    // Each row sets up one hindrance and then takes it away. That renaming is possible again
    // afterwards shows that the hindrance alone was the reason for the refusal.
    const struct
    {
        const char *name;
        std::function<void(WorkspaceStore &)> start;
        std::function<void(WorkspaceStore &)> stop;
    } cases[] = {
        {"compare mode",
         [](WorkspaceStore &s) {
             s.selectAll();
             s.setMode(WorkspaceStore::Mode::compare);
             // Makes sure that compare mode was really entered; otherwise there would be no
             // hindrance to test. A failure here leaves just the lambda, and the row goes on.
             ASSERT_EQ(s.mode(), WorkspaceStore::Mode::compare);
         },
         [](WorkspaceStore &s) { s.setMode(WorkspaceStore::Mode::viewer); }},
        {"markup open",
         [](WorkspaceStore &s) {
             s.setMarkup(std::make_shared<MarkupState>(*s.currentEditSession(), PixelSize{3000, 2000},
                                                       PixelSize{3000, 2000}));
         },
         [](WorkspaceStore &s) { s.setMarkup(nullptr); }},
        {"crop open", [](WorkspaceStore &s) { s.setCrop(CropState{}); },
         [](WorkspaceStore &s) { s.setCrop(std::nullopt); }},
        {"image not loaded yet",
         [](WorkspaceStore &s) {
             SelectionState next = s.selection();
             next.move(1, false);
             // Nothing waits for the picture of IMG_2.jpg, so the rename is tried while that image
             // is still loading.
             s.setSelection(next);
         },
         [](WorkspaceStore &s) {
             SelectionState back = s.selection();
             back.move(-1, false);
             // IMG_1.jpg has been shown before, so renaming is expected to be possible at once,
             // without a wait.
             s.setSelection(back);
         }},
    };
    for (const auto &refusal : cases) {
        SCOPED_TRACE(refusal.name);
        refusal.start(store());
        EXPECT_FALSE(store().canRename());
        EXPECT_FALSE(store().renameCurrentImage(QStringLiteral("beach")));
        EXPECT_FALSE(store().errorMessage());
        refusal.stop(store());
        EXPECT_TRUE(store().canRename());
    }
    EXPECT_TRUE(exists(QStringLiteral("IMG_1.jpg")));
    EXPECT_TRUE(exists(QStringLiteral("IMG_2.jpg")));
}

} // namespace
