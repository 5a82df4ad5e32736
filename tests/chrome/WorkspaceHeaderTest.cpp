// The header over a real store: the title and its rename, the detail, the
// pixel size and the size on disk or after saving.

#include "workspace/WorkspaceStoreFixture.h"

#include "chrome/views/WorkspaceHeader.h"
#include "chrome/views/WorkspaceView.h"
#include "model/edit/ImageEditSession.h"
#include "platform/ReduceMotion.h"
#include "platform/UndoManager.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPromise>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using namespace std::chrono_literals;
using Mode = WorkspaceStore::Mode;

// Answers the header's estimates by hand: every request is recorded with the
// image and recipe on display when it was made, and waits for its answer.
class ManualEstimates
{
public:
    // One estimate asked for and not yet answered. The promise is shared because the estimator's
    // future and a later answer() call both depend on it.
    struct Request
    {
        QString assetID;
        EditRecipe recipe;
        std::shared_ptr<QPromise<std::optional<SaveSizeEstimate>>> answer;
    };

    // The returned function keeps this object and the store by reference, so both must outlive the
    // header that calls it. It reads the current asset unchecked, so an estimate may be asked for
    // only while an image is on display.
    WorkspaceHeader::Estimator estimator(WorkspaceStore &store)
    {
        return [this, &store] {
            auto promise = std::make_shared<QPromise<std::optional<SaveSizeEstimate>>>();
            promise->start();
            const QString id = store.currentAsset()->id;
            requests.append({id, store.recipe(id), promise});
            return futureResult(promise->future());
        };
    }

    // Indexes count requests in the order they were made, from 0. Each can be answered once, since
    // finish() closes its promise; the result must be added before that or the future would end
    // empty.
    void answer(int index, std::optional<SaveSizeEstimate> estimate)
    {
        requests[index].answer->addResult(estimate);
        requests[index].answer->finish();
    }

    QList<Request> requests;
};

// One made-up file. The defaults describe a single-frame JPEG of 4.1 MB, so a test names only what
// it varies, usually the name and the pixel size.
struct Image
{
    QString name;
    QSize size;
    qint64 bytes = 4'100'000;
    int imageCount = 1;
    QString type = QStringLiteral("public.jpeg");
};

// Puts a header over a store of made-up images. Call openImages first and makeHeader after it:
// opening destroys the window, leaving m_header and m_elsewhere dangling until the next
// makeHeader. Time passes by advancing m_clock, and size estimates wait in m_estimates until a
// test answers them.
class WorkspaceHeaderTest : public WorkspaceStoreTest
{
protected:
    // The tests compare texts such as "6,000×4,000" and "4.1 MB", whose separators depend on the
    // locale. m_locale is a member, so it has already captured the previous default when this body
    // runs.
    WorkspaceHeaderTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~WorkspaceHeaderTest() override
    {
        // The window goes while the store in the base fixture still exists and before the locale
        // changes back under its header.
        m_window.reset();
        QLocale::setDefault(m_locale);
    }

    // Files of the given lengths, opened as made-up pictures of these sizes.
    bool openImages(const QList<Image> &images)
    {
        // The old header was built on the store that makeStore is about to replace, so it has to
        // go first.
        m_window.reset();
        ScriptedImages scripted;
        QList<QUrl> urls;
        for (const Image &image : images) {
            QFile file(path(image.name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // Sets the length without writing any picture data. The size on disk is then real,
            // while the pixel size comes from the scripted entry of the same name.
            file.resize(image.bytes);
            scripted.add(image.name, ScriptedImage{.size = image.size, .imageCount = image.imageCount, .type = image.type});
            urls.append(url(image.name));
        }
        // The store is handed a pointer, so the script is moved out of the local variable into the
        // fixture, where it outlives this call.
        m_scripted = scripted;
        makeStore(&m_scripted);
        return openAndShow(urls);
    }

    // The header in an active window, beside a field that can take focus.
    WorkspaceHeader &makeHeader()
    {
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_header = new WorkspaceHeader(store(), m_window.get());
        m_header->setEstimator(m_estimates.estimator(store()));
        layout->addWidget(m_header);
        m_elsewhere = new QLineEdit(m_window.get());
        layout->addWidget(m_elsewhere);
        m_window->resize(900, 80);
        m_window->show();
        m_window->activateWindow();
        // Keyboard focus needs an active window; without this wait the rename tests could type
        // before the field is able to hold the focus.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        QCoreApplication::processEvents();
        return *m_header;
    }

    // Applies the command straight to the edit session, which must exist, then turns the event
    // loop once, because the header refreshes on the next turn and not within the change.
    void edit(GeometryCommand command)
    {
        store().currentEditSession()->applyGeometry(command);
        QCoreApplication::processEvents();
    }

    QString sizeText() const { return m_header->sizeButton()->text(); }
    QString sizeToolTip() const { return m_header->sizeButton()->toolTip(); }
    // Asks whether the part would be visible if the header were, so the answer depends on what the
    // header itself hid and not on the state of the window.
    bool shows(QWidget *part) const { return part->isVisibleTo(m_header); }

    // Counts the moves of files, each a rename the store carried out.
    void countMoves()
    {
        // The counter is shared between the fixture and the store's function, so neither depends
        // on the other's lifetime. The function belongs to the current store: call this after
        // openImages, and again for each new store, which also restarts the count at 0.
        auto moves = std::make_shared<int>(0);
        store().moveFileWithoutReplacing = [moves](const QString &source, const QString &destination) {
            ++*moves;
            return FileSystem::moveWithoutReplacing(source, destination);
        };
        m_moves = moves;
    }
    // Before countMoves has run there is no counter, and the answer is 0.
    int moves() const { return m_moves ? *m_moves : 0; }

    QLocale m_locale;
    ScriptedImages m_scripted;
    ManualEstimates m_estimates;
    std::unique_ptr<QWidget> m_window;
    WorkspaceHeader *m_header = nullptr;
    QLineEdit *m_elsewhere = nullptr;
    std::shared_ptr<int> m_moves;
};

// The tip that goes with the plain disk size. While an estimate is shown, the tip gives the disk
// size in words instead, so comparing with this text tells the two states apart.
const QString plainTip = QStringLiteral("Click to compress this image.");

TEST_F(WorkspaceHeaderTest, TheHeaderTopsTheWorkspaceColumn)
{
    makeStore();
    ReduceMotion motion;
    WorkspaceView view(store(), {}, motion);
    view.resize(900, 600);
    view.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.header());
    EXPECT_TRUE(view.header()->isVisible());
    // The header's top left corner coincides with the view's, so nothing sits above it or beside
    // its left edge.
    EXPECT_EQ(view.header()->mapTo(&view, QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(view.header()->title(), "Brevlo");
}

TEST_F(WorkspaceHeaderTest, TitleDetailAndSizesFollowTheImageOnDisplay)
{
    makeStore();
    makeHeader();
    EXPECT_EQ(m_header->titleLabel()->text(), "Brevlo");
    // The parts that describe a file. Without an image each of them must be hidden, the separator
    // included, leaving the title alone.
    const QList<QWidget *> fileInfo{m_header->detailLabel(), m_header->dimensionsLabel(), m_header->sizeButton(),
                                    m_header->findChild<QWidget *>(QStringLiteral("fileInfoSeparator"))};
    for (QWidget *part : fileInfo)
        EXPECT_FALSE(shows(part)) << part->objectName().toStdString();

    const QString longName = QStringLiteral("a-very-long-name-of-a-holiday-photo-taken-on-the-beach-at-sunset-"
                                            "with-friends-and-family-in-the-summer-of-2026.jpg");
    ASSERT_TRUE(openImages({{"photo.jpg", {6000, 4000}}, {longName, {300, 200}, 1'500'000}}));
    makeHeader();
    EXPECT_EQ(m_header->titleLabel()->text(), "photo.jpg");
    EXPECT_EQ(m_header->titleLabel()->toolTip(), "Click to rename");
    EXPECT_FALSE(shows(m_header->detailLabel()));
    EXPECT_EQ(m_header->dimensionsLabel()->text(), "6,000×4,000");
    EXPECT_EQ(sizeText(), "4.1 MB");
    // Assistive tools hear the names and the figures.
    for (QWidget *part : {static_cast<QWidget *>(m_header->dimensionsLabel()),
                          static_cast<QWidget *>(m_header->sizeButton())}) {
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(part);
        ASSERT_NE(element, nullptr);
        // The three texts are joined so that one search covers a name and its figure together. A
        // figure counts whether it is given as the description or as the value, as long as it
        // directly follows the name.
        const QString heard = element->text(QAccessible::Name) + QLatin1Char('|')
                            + element->text(QAccessible::Description) + QLatin1Char('|')
                            + element->text(QAccessible::Value);
        EXPECT_TRUE(heard.contains(part == m_header->sizeButton() ? QStringLiteral("File Size|4.1 MB")
                                                                   : QStringLiteral("Pixel Dimensions|6,000×4,000")))
            << heard.toStdString();
    }
    EXPECT_EQ(sizeToolTip(), plainTip);
    EXPECT_TRUE(shows(m_header->findChild<QWidget *>(QStringLiteral("fileInfoSeparator"))));

    // The dimensions are those the image would be saved at.
    edit(GeometryCommand::rotateRight);
    // A quarter turn swaps the sides: 6,000×4,000 becomes 4,000×6,000, although the file on disk
    // is unchanged.
    EXPECT_EQ(m_header->dimensionsLabel()->text(), "4,000×6,000");
    EXPECT_EQ(m_header->detailLabel()->text(), "Edited");
    EXPECT_TRUE(shows(m_header->detailLabel()));

    // A long name is cut in the middle and keeps its extension in sight.
    page(longName);
    // Paging finishes later than the call, so the title is awaited. title() gives the full name
    // even when the label shows a shortened one.
    ASSERT_TRUE(waitUntil([&] { return m_header->title() == longName; }));
    const QString shown = m_header->titleLabel()->text();
    EXPECT_NE(shown, longName);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a-very-long"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("2026.jpg"))) << shown.toStdString();
    // Both the shortened text and the label are held to the limit, as a text that fits could still
    // sit in a label that is too wide.
    EXPECT_LE(m_header->titleLabel()->fontMetrics().horizontalAdvance(shown), WorkspaceHeader::titleMaximumWidth);
    EXPECT_LE(m_header->titleLabel()->width(), WorkspaceHeader::titleMaximumWidth);
    EXPECT_EQ(sizeText(), "1.5 MB");

    // Compare names itself in the detail and offers no rename.
    store().selectAll();
    store().setMode(Mode::compare);
    ASSERT_TRUE(waitUntil([&] { return m_header->detailLabel()->text() == "Comparing 2 Images"; }));
    EXPECT_TRUE(m_header->titleLabel()->toolTip().isEmpty());
}

// The button stays disabled until a compress function is set. Selecting everything first shows
// that the click passes on the current image and not the selection.
TEST_F(WorkspaceHeaderTest, TheSizeButtonQueuesTheCurrentImageAloneOnceCompressionIsInstalled)
{
    // The third file is a GIF of 12 frames and 1,000 bytes, which is shown as "1 KB" since the
    // sizes count in thousands.
    ASSERT_TRUE(openImages({{"a.jpg", {300, 200}}, {"b.jpg", {300, 200}}, {"moving.gif", {300, 200}, 1000, 12, "com.compuserve.gif"}}));
    makeHeader();
    EXPECT_FALSE(m_header->sizeButton()->isEnabled());

    QList<QString> queued;
    m_header->setCompress([&](const ImageAsset &asset) { queued.append(asset.url.fileName()); });
    EXPECT_TRUE(m_header->sizeButton()->isEnabled());
    store().selectAll();
    QCoreApplication::processEvents();
    QTest::mouseClick(m_header->sizeButton(), Qt::LeftButton);
    EXPECT_EQ(queued, QList<QString>{store().currentAsset()->url.fileName()});

    // An animation shows its size but cannot be compressed from here.
    page(QStringLiteral("moving.gif"));
    ASSERT_TRUE(waitUntil([&] { return m_header->title() == "moving.gif"; }));
    EXPECT_EQ(sizeText(), "1 KB");
    EXPECT_FALSE(m_header->sizeButton()->isEnabled());
}

// Follows the size text through its states: disk size, estimate, exact answer, estimate again and
// back to disk size. Each edit restarts a wait of 300 ms, and an estimate is asked for only when
// that wait runs out.
TEST_F(WorkspaceHeaderTest, QuickEditsGiveOneEstimateForTheLastRecipeAndUndoShowsTheDiskSizeAtOnce)
{
    ASSERT_TRUE(openImages({{"photo.jpg", {6000, 4000}}}));
    makeHeader();
    // Without unsaved edits: the size on disk, and nothing is estimated.
    m_clock.advance(1s);
    settle();
    EXPECT_EQ(sizeText(), "4.1 MB");
    EXPECT_EQ(sizeToolTip(), plainTip);
    EXPECT_TRUE(m_estimates.requests.isEmpty());

    edit(GeometryCommand::rotateRight);
    m_clock.advance(100ms);
    edit(GeometryCommand::rotateRight);
    m_clock.advance(100ms);
    edit(GeometryCommand::flipHorizontal);
    const EditRecipe last = store().currentEditSession()->recipe();
    // The edits came at 0, 100 and 200 ms. At 499 ms the first one is long past its 300 ms, but
    // only 299 ms have gone by since the last, so nothing may be asked yet. One more millisecond
    // completes the wait.
    m_clock.advance(299ms);
    settle();
    EXPECT_TRUE(m_estimates.requests.isEmpty());
    EXPECT_EQ(sizeText(), "4.1 MB") << "the disk size until the estimate comes";
    m_clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return !m_estimates.requests.isEmpty(); }));
    settle();
    ASSERT_EQ(m_estimates.requests.size(), 1);
    // The request carries the recipe after all three edits, so the two earlier ones never led to
    // an estimate of their own.
    EXPECT_EQ(m_estimates.requests[0].recipe, last);

    m_estimates.answer(0, SaveSizeEstimate{2'345'678, false, 4'100'000});
    // 2,345,678 bytes round to 2.3 MB. The word "About" marks an estimate, and an exact answer
    // drops it.
    ASSERT_TRUE(waitUntil([&] { return sizeText() == "About 2.3 MB"; }));
    EXPECT_EQ(sizeToolTip(), "Estimated size after saving. The file on disk is 4.1 MB. Click to compress.");

    // A further edit keeps the last estimate up until the next one comes; an
    // exact answer is the disk size.
    edit(GeometryCommand::rotateRight);
    EXPECT_EQ(sizeText(), "About 2.3 MB");
    m_clock.advance(300ms);
    ASSERT_TRUE(waitUntil([&] { return m_estimates.requests.size() == 2; }));
    m_estimates.answer(1, SaveSizeEstimate{4'100'000, true, 4'100'000});
    ASSERT_TRUE(waitUntil([&] { return sizeText() == "4.1 MB"; }));
    EXPECT_EQ(sizeToolTip(), plainTip);

    edit(GeometryCommand::rotateLeft);
    m_clock.advance(300ms);
    ASSERT_TRUE(waitUntil([&] { return m_estimates.requests.size() == 3; }));
    // Puts an estimate back on display, so that the undo below has something to replace.
    m_estimates.answer(2, SaveSizeEstimate{1'000'000, false, 4'100'000});
    ASSERT_TRUE(waitUntil([&] { return sizeText() == "About 1 MB"; }));

    // Back at the saved recipe: the disk size on the next turn, no clock.
    UndoManager &undo = store().currentEditSession()->undoManager();
    while (undo.canUndo())
        undo.undo();
    // The undo loop must really end at the saved recipe; otherwise the disk size below would prove
    // nothing.
    ASSERT_FALSE(store().currentEditSession()->hasUnsavedEdits());
    QCoreApplication::processEvents();
    EXPECT_EQ(sizeText(), "4.1 MB");
    EXPECT_EQ(sizeToolTip(), plainTip);
    m_clock.advance(1s);
    settle();
    // A full second is well past the 300 ms wait, so a request left over from the edits or caused
    // by the undo would show up here as a fourth.
    EXPECT_EQ(m_estimates.requests.size(), 3);
}

// An answer belongs to the visit during which it was asked for. Comparing the image and its recipe
// alone would not be enough here, since both are the same again after paging away and back.
TEST_F(WorkspaceHeaderTest, AnAnswerForAnImageLeftMeanwhileIsDropped)
{
    ASSERT_TRUE(openImages({{"a.jpg", {300, 200}}, {"b.jpg", {300, 200}, 1'500'000}}));
    makeHeader();
    edit(GeometryCommand::rotateRight);
    m_clock.advance(300ms);
    ASSERT_TRUE(waitUntil([&] { return m_estimates.requests.size() == 1; }));

    // Away and back while the estimate runs: the image and its recipes are
    // the same again, but the answer was asked for before.
    page(QStringLiteral("b.jpg"));
    ASSERT_TRUE(waitUntil([&] { return m_header->title() == "b.jpg"; }));
    EXPECT_EQ(sizeText(), "1.5 MB");
    page(QStringLiteral("a.jpg"));
    ASSERT_TRUE(waitUntil([&] { return m_header->title() == "a.jpg"; }));
    m_estimates.answer(0, SaveSizeEstimate{2'000'000, false, 4'100'000});
    settle();
    // a.jpg still has its unsaved rotation, yet it shows the disk size: the 2 MB answer came too
    // late and no new one has been asked for.
    EXPECT_EQ(sizeText(), "4.1 MB");

    m_clock.advance(300ms);
    // Coming back starts a new wait of 300 ms and then a second request, whose answer does count.
    ASSERT_TRUE(waitUntil([&] { return m_estimates.requests.size() == 2; }));
    m_estimates.answer(1, SaveSizeEstimate{3'000'000, false, 4'100'000});
    EXPECT_TRUE(waitUntil([&] { return sizeText() == "About 3 MB"; }));
}

// Runs the same rename three times and varies only how it ends. Each case builds a new store and
// header, so the move count and the focus records start fresh.
TEST_F(WorkspaceHeaderTest, TheTitleRenamesOnReturnOrAClickElsewhereAndEscapeCancels)
{
    const struct
    {
        const char *name;
        // Takes both fields so that all rows share one signature: the key presses go to the rename
        // field, the click to the field beside the header.
        std::function<void(QLineEdit &field, QLineEdit &elsewhere)> end;
        int moves;
        QString title;
    } cases[] = {
        {"Escape", [](QLineEdit &field, QLineEdit &) { QTest::keyClick(&field, Qt::Key_Escape); }, 0, "photo.jpg"},
        {"Return", [](QLineEdit &field, QLineEdit &) { QTest::keyClick(&field, Qt::Key_Return); }, 1, "beach.jpg"},
        {"a click elsewhere", [](QLineEdit &, QLineEdit &elsewhere) { QTest::mouseClick(&elsewhere, Qt::LeftButton); },
         1, "beach.jpg"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // An earlier case leaves beach.jpg behind, and the move refuses to replace a file, so the
        // next rename to that name would fail. On the first pass there is nothing to remove.
        QFile::remove(path("beach.jpg"));
        ASSERT_TRUE(openImages({{"photo.jpg", {300, 200}}}));
        m_focus->presentations.clear();
        m_focus->owners.clear();
        countMoves();
        makeHeader();

        QTest::mouseClick(m_header->titleLabel(), Qt::LeftButton);
        ASSERT_TRUE(m_header->isRenaming());
        QLineEdit &field = *m_header->renameField();
        EXPECT_TRUE(field.hasFocus());
        EXPECT_EQ(field.width(), WorkspaceHeader::renameFieldWidth);
        // Only the part before the extension is selected, so typing "beach" replaces "photo" and
        // the field ends up as "beach.jpg".
        EXPECT_EQ(field.selectedText(), "photo");
        QTest::keyClicks(&field, QStringLiteral("beach"));
        // Refreshes leave the field as typed.
        store().setThumbnailSize(200);
        QCoreApplication::processEvents();
        EXPECT_EQ(field.text(), "beach.jpg");

        row.end(field, *m_elsewhere);
        EXPECT_FALSE(m_header->isRenaming());
        // Escape must not touch the file at all; the other two endings move it exactly once, even
        // though the field also loses the focus as it closes.
        EXPECT_EQ(moves(), row.moves);
        EXPECT_EQ(store().currentAsset()->url.fileName(), row.title);
        EXPECT_EQ(m_header->titleLabel()->text(), row.title);
        EXPECT_TRUE(m_header->titleLabel()->isVisible());
        // Focus stays put during the rename and goes back to the viewer.
        const QList<QPair<QString, bool>> presentations{{"rename", true}, {"rename", false}};
        // The rename is announced once and withdrawn once. A second withdrawal, or a missing one,
        // would make this list differ.
        EXPECT_EQ(m_focus->presentations, presentations);
        ASSERT_FALSE(m_focus->owners.isEmpty());
        EXPECT_EQ(m_focus->owners.last().role, WindowFocusCoordinator::Owner::Role::viewer);
    }
}

TEST_F(WorkspaceHeaderTest, CompareModeOffersNoRename)
{
    ASSERT_TRUE(openImages({{"a.jpg", {300, 200}}, {"b.jpg", {300, 200}}}));
    countMoves();
    makeHeader();
    store().selectAll();
    store().setMode(Mode::compare);
    ASSERT_EQ(store().mode(), Mode::compare);
    QCoreApplication::processEvents();
    // The same click that opens the field for a single image. In compare mode it must do nothing,
    // so the field stays hidden and no file moves.
    QTest::mouseClick(m_header->titleLabel(), Qt::LeftButton);
    EXPECT_FALSE(m_header->isRenaming());
    EXPECT_FALSE(m_header->renameField()->isVisible());
    EXPECT_EQ(moves(), 0);
}

// The file changes its name while the decode for an edit is held back. The result must still reach
// the renamed image, or the picture would stay unrotated and further edits would be stuck.
TEST_F(WorkspaceHeaderTest, ARenameTypedWhileTheFullSizeDecodeRunsLeavesRotateWorking)
{
    ASSERT_TRUE(openImages({{"photo.jpg", {3000, 2000}}}));
    makeHeader();
    settle();
    // Earlier decodes have passed the gate too, so the test looks for one entry more than this
    // count.
    const int before = m_gate.entered();
    m_gate.hold();
    store().transformImage(GeometryCommand::rotateRight);
    ASSERT_TRUE(waitUntil([&] { return m_gate.entered() == before + 1; })) << "the edit's full-size decode waits";

    QTest::mouseClick(m_header->titleLabel(), Qt::LeftButton);
    ASSERT_TRUE(m_header->isRenaming());
    QTest::keyClicks(m_header->renameField(), QStringLiteral("beach"));
    QTest::keyClick(m_header->renameField(), Qt::Key_Return);
    // The rename has to finish while the gate is still closed; released earlier, the decode might
    // end before the name changes.
    ASSERT_EQ(store().currentAsset()->url, url("beach.jpg"));
    m_gate.release();
    const QSize full = ScriptedImages::pictureSize({3000, 2000}, std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
        // The first rotation swaps the sides, so the full-size preview arrives with the width and
        // height of the unrotated picture exchanged.
        return store().session() && store().session()->preview.image.size() == full.transposed();
    }));

    EXPECT_TRUE(store().canBeginEditing());
    const qint64 revision = store().currentEditSession()->revision();
    store().transformImage(GeometryCommand::rotateRight);
    EXPECT_EQ(store().currentEditSession()->revision(), revision + 1);
    // Two quarter turns bring the sides back: 3,000×2,000, then 2,000×3,000, then 3,000×2,000
    // again.
    ASSERT_TRUE(waitUntil([&] { return m_header->dimensionsLabel()->text() == "3,000×2,000"; }));
    EXPECT_EQ(m_header->titleLabel()->text(), "beach.jpg");
}

TEST_F(WorkspaceHeaderTest, ManyStoreChangesInOneTurnRefreshTheHeaderOnce)
{
    makeStore();
    makeHeader();
    settle();
    const int before = m_header->refreshCount();
    // Each pass sets a different size, 100 to 199, so none can be passed over as no change. The
    // count stays put during the loop and rises by one when the event loop turns.
    for (int index = 0; index < 100; ++index)
        store().setThumbnailSize(100 + index);
    EXPECT_EQ(m_header->refreshCount(), before);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_header->refreshCount(), before + 1);
}

} // namespace
