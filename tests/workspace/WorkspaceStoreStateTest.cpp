// The store's state, guards, reactions and load control.

#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

#include <QSignalSpy>

namespace {

using Role = WindowFocusCoordinator::Owner::Role;
using Presentation = QPair<QString, bool>;

// A session assembled from asset identifiers, as other parts of the program
// do: no file is read.
LibrarySession assembledSession(const QStringList &names, const QString &previewName = QString())
{
    LibrarySession session;
    // Each call makes a new identity, even for the same names. The store tells a new session from
    // a republished one by it.
    session.id = QUuid::createUuid();
    for (const QString &name : names) {
        ImageAsset asset;
        // The plain name serves as identifier, so a test can say "a" for /images/a.jpg.
        asset.id = name;
        asset.url = QUrl::fromLocalFile(QStringLiteral("/images/") + name + QStringLiteral(".jpg"));
        asset.pixelSize = QSizeF(400, 300);
        session.assets.append(asset);
    }
    // Without a preview name the first image is shown, so the list of names must not be empty.
    const QString shown = previewName.isEmpty() ? names.first() : previewName;
    session.activeAssetID = shown;
    // Built like the asset's own address, so the preview belongs to the asset with that name.
    session.preview = OpenedImage{QUrl::fromLocalFile(QStringLiteral("/images/") + shown + QStringLiteral(".jpg")),
                                  placeholderPreviewImage(), 1, std::nullopt};
    return session;
}

TEST_F(WorkspaceStoreTest, ANewStoreIsAnIdleEmptyViewer)
{
    makeStore();
    EXPECT_TRUE(store().isIdle());
    EXPECT_TRUE(store().isShowingHome());
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
    EXPECT_EQ(store().thumbnailSize(), 144);
    EXPECT_TRUE(store().preservesConversionMetadata());
    EXPECT_FALSE(store().currentAsset());
    EXPECT_FALSE(store().canSave());
    EXPECT_FALSE(store().canBeginEditing());
    EXPECT_FALSE(store().isCurrentImageLoaded());
    EXPECT_EQ(store().focusOwner(), (WindowFocusCoordinator::Owner{Role::empty, {}}));
    // 128 × 1024 × 1024 bytes.
    EXPECT_EQ(store().pipeline().cache().byteLimit(), 134'217'728);
    EXPECT_EQ(store().loader().maximumPixelSize(), 4096);
    EXPECT_EQ(WorkspaceStore::Mode::fromRawValue(QStringLiteral("compare")), WorkspaceStore::Mode::compare);
    // An unknown raw value gives an empty optional, not a default mode.
    EXPECT_FALSE(WorkspaceStore::Mode::fromRawValue(QStringLiteral("Grid")));
}

// Each long operation or open sheet makes the store busy, and a busy store
// ignores opening.
TEST_F(WorkspaceStoreTest, EveryBusyStateRefusesAnOpen)
{
    writeImage(QStringLiteral("a.png"));
    // Each row pairs a name for the failure message with a function that turns the state on and
    // off. A new busy state needs just a new row.
    const std::vector<std::pair<const char *, std::function<void(WorkspaceStore &, bool)>>> busyStates = {
        {"resize sheet", [](WorkspaceStore &s, bool on) { s.setResizePresented(on); }},
        {"writing", [](WorkspaceStore &s, bool on) { s.setWriting(on); }},
        {"preparing compression", [](WorkspaceStore &s, bool on) { s.setPreparingCompression(on); }},
        {"transferring", [](WorkspaceStore &s, bool on) { s.setTransferring(on); }},
        {"moving files", [](WorkspaceStore &s, bool on) { s.setMovingFiles(on); }},
        {"removing background", [](WorkspaceStore &s, bool on) { s.setRemovingBackground(on); }},
        {"converting",
         [](WorkspaceStore &s, bool on) {
             // Converting has no flag of its own: a progress value means busy and an empty one
             // means done.
             s.setConversionProgress(on ? std::optional(WorkspaceStore::ConversionProgress{1, 3}) : std::nullopt);
         }},
    };
    makeStore();
    for (const auto &[name, set] : busyStates) {
        SCOPED_TRACE(name);
        set(store(), true);
        EXPECT_FALSE(store().isIdle());
        store().open({url(QStringLiteral("a.png"))}, false, OpenSource::filePanel);
        // Checked right after the call: open refuses at once and does not queue a task for later.
        EXPECT_FALSE(store().hasOpenTask());
        set(store(), false);
        // The state is taken back before the next row, so each one is shown to be enough by itself
        // and no other one hides its effect.
        EXPECT_TRUE(store().isIdle());
    }
    // Neither the refused opens nor the switching of the states counts as a use.
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(WorkspaceStoreTest, PredicatesFollowTheSessionSelectionAndMode)
{
    makeStore();
    // The made-up files do not exist. Their decodes wait at the gate: a failed
    // decode that ends before the display awaits it is published at once,
    // which would move the selection to the image on screen.
    m_gate.hold();
    store().setSession(assembledSession({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b")));
    // The first identifier becomes the active one, so the active image is a while the preview
    // still shows b.
    store().setSelection(SelectionState({QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_TRUE(store().currentAsset());
    EXPECT_EQ(store().currentAsset()->id, "a");
    EXPECT_FALSE(store().isCurrentImageLoaded()) << "the session shows b while a is active";
    // Saving needs the active image on screen; otherwise it would concern an image the user does
    // not see.
    EXPECT_FALSE(store().canSave());

    store().setMode(WorkspaceStore::Mode::grid);
    EXPECT_TRUE(store().isCurrentImageLoaded()) << "the grid shows every image";

    store().setMode(WorkspaceStore::Mode::viewer);
    // The preview now carries a's address and identifier, so the image on screen and the active
    // one agree again.
    store().replacePreview(OpenedImage{store().currentAsset()->url, placeholderPreviewImage(), 1, std::nullopt},
                           QStringLiteral("a"));
    EXPECT_TRUE(store().isCurrentImageLoaded());
    EXPECT_TRUE(store().canSave());
    EXPECT_TRUE(store().canBeginEditing());
    // The image is still loaded, so what blocks saving and editing now is the open sheet alone.
    store().setResizePresented(true);
    EXPECT_FALSE(store().canSave());
    EXPECT_FALSE(store().canBeginEditing());
}

TEST_F(WorkspaceStoreTest, FocusFollowsSessionIdentityAndCompareActivation)
{
    makeStore();
    m_gate.hold(); // the made-up files fail to decode: see above
    const LibrarySession session = assembledSession({QStringLiteral("a"), QStringLiteral("b")});
    store().setSession(session);
    // The recorder keeps each hand-over of the focus, so the length of the list shows repeated
    // ones as well. In the viewer the owner names no image.
    EXPECT_EQ(m_focus->owners, (QList<WindowFocusCoordinator::Owner>{{Role::viewer, {}}}));

    store().setSession(session); // republished, same identity
    EXPECT_EQ(m_focus->owners.size(), 1);

    SelectionState selection({QStringLiteral("a"), QStringLiteral("b")});
    // Makes b the active image, so the owner below cannot be right by just taking the first one.
    selection.select(QStringLiteral("b"), true, false);
    store().setSelection(selection);
    store().setMode(WorkspaceStore::Mode::compare);
    // In compare the owner carries the active image's identifier, so activating the other image
    // changes the owner although the mode stays.
    EXPECT_EQ(m_focus->owners.last(), (WindowFocusCoordinator::Owner{Role::compare, QStringLiteral("b")}));
    selection.activeID = QStringLiteral("a");
    store().setSelection(selection);
    EXPECT_EQ(m_focus->owners.last(), (WindowFocusCoordinator::Owner{Role::compare, QStringLiteral("a")}));
    // Counted from here, because what matters next is whether a hand-over happens, not which owner
    // it names.
    const qsizetype handed = m_focus->owners.size();
    store().setSelection(selection); // same active image
    EXPECT_EQ(m_focus->owners.size(), handed);

    // The image a was there before, but the session has a new identifier, and that is enough for
    // one more hand-over.
    store().setSession(assembledSession({QStringLiteral("a")})); // a new identity
    EXPECT_EQ(m_focus->owners.size(), handed + 1);
    store().setSession(std::nullopt);
    EXPECT_EQ(m_focus->owners.last(), (WindowFocusCoordinator::Owner{Role::empty, {}}));
}

TEST_F(WorkspaceStoreTest, SheetsAndAlertsAreReportedOnEveryWrite)
{
    makeStore();
    store().setErrorMessage(QStringLiteral("Broken"));
    store().setErrorMessage(std::nullopt);
    // There was no progress before, yet the write is reported: these setters pass on what is
    // written without comparing it with the old value.
    store().setConversionProgress(std::nullopt);
    store().setResizePresented(true);
    store().setResizePresented(false);
    EXPECT_EQ(m_focus->presentations,
              (QList<Presentation>{{"error", true}, {"error", false}, {"conversion", false}, {"resize", true},
                                   {"resize", false}}));
}

TEST_F(WorkspaceStoreTest, FieldChangesAreReportedAsUses)
{
    makeStore();
    store().setSyncViewports(true);
    // The second write of the same value must not add a report, hence the single event below.
    store().setSyncViewports(true);
    store().setInspectorPresented(false); // unchanged: no report
    store().setInspectorPresented(true);
    const QList<RecordingTransport::Captured> sync = eventsOf(QStringLiteral("compare_sync"));
    // Stops the test on a wrong count, because first() needs a list that is not empty.
    ASSERT_EQ(sync.size(), 1);
    EXPECT_EQ(sync.first().properties.value(QStringLiteral("enabled")), true);
    const QList<RecordingTransport::Captured> inspector = eventsOf(QStringLiteral("inspector"));
    ASSERT_EQ(inspector.size(), 1);
    EXPECT_EQ(inspector.first().properties.value(QStringLiteral("enabled")), true);
}

TEST_F(WorkspaceStoreTest, StoresOverOnePreferencesObjectBothPassOnItsChanges)
{
    makeStore();
    // Takes the same preferences object as the fixture's store, like a second window would.
    WorkspaceStore other(&m_preferences, m_analytics, &m_recent);
    QSignalSpy first(&store(), &WorkspaceStore::preferencesChanged);
    QSignalSpy second(&other, &WorkspaceStore::preferencesChanged);
    m_preferences.setAskBeforeTrash(false);
    m_preferences.setDefaultView(AppPreferences::DefaultView::grid);
    // Two settings changed, so each store signals twice: changes are not merged, and one store
    // does not use them up for the other.
    EXPECT_EQ(first.count(), 2);
    EXPECT_EQ(second.count(), 2);
}

TEST_F(WorkspaceStoreTest, UndoAndRedoOfThisWindowOnlyAreReported)
{
    writeImage(QStringLiteral("a.png"));
    makeStore();
    ASSERT_TRUE(openAndWait({url(QStringLiteral("a.png"))}));
    // A second store over the same analytics: if it reported the undo of the first store's session
    // too, the counts below would be doubled.
    WorkspaceStore other(&m_preferences, m_analytics, &m_recent);
    // Belongs to neither store, so its undo must stay unreported.
    ImageEditSession foreign(QStringLiteral("elsewhere"));
    ImageEditSession *edit = store().currentEditSession();
    ASSERT_TRUE(edit);
    // Drops the reports of the open, so the counts below start at zero.
    m_transport->captured.clear();

    foreign.applyGeometry(GeometryCommand::rotateLeft);
    foreign.undoManager().undo();
    EXPECT_TRUE(eventsOf(QStringLiteral("undo")).isEmpty()) << "another window's session";

    edit->applyGeometry(GeometryCommand::rotateLeft);
    edit->undoManager().undo();
    edit->undoManager().redo();
    // The redo has put the rotation back, so there is something to undo here. While a tool takes
    // back its own edits the undo is not the user's and is not reported: of two undos one counts.
    store().setRevertingToolEdits(true);
    edit->undoManager().undo();
    store().setRevertingToolEdits(false);
    EXPECT_EQ(eventsOf(QStringLiteral("undo")).size(), 1);
    EXPECT_EQ(eventsOf(QStringLiteral("redo")).size(), 1);
}

TEST_F(WorkspaceStoreTest, CancellingLoadingLeavesCompareWithoutTwoImages)
{
    makeStore();
    m_gate.hold(); // the made-up files fail to decode: see above
    // The image on screen is b, which the selection made next leaves out.
    store().setSession(assembledSession({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                        QStringLiteral("b")));
    SelectionState selection({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // This call replaces the selection by c, and the next one adds a and makes it active. The
    // result is a and c selected with a active, while b is shown.
    selection.select(QStringLiteral("c"), false, false);
    selection.select(QStringLiteral("a"), true, false);
    store().setSelection(selection);
    store().setMode(WorkspaceStore::Mode::compare);
    // Two selected images are enough for compare. Without this check the viewer mode below could
    // simply mean that compare was never entered.
    ASSERT_EQ(store().mode(), WorkspaceStore::Mode::compare);

    store().cancelLoading();
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
    EXPECT_EQ(store().selection().activeID, QStringLiteral("b")) << "realigned with the image on screen";
    // Just the active image is realigned; the selected ones stay as they were, so b is active
    // without being among them.
    EXPECT_EQ(store().selection().selectedIDs, (QSet<QString>{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_FALSE(store().isLoading());
    EXPECT_FALSE(store().hasOpenTask());
}

TEST_F(WorkspaceStoreTest, ReplacingThePreviewOfAnUnknownImageRepublishesTheSession)
{
    makeStore();
    store().setSession(assembledSession({QStringLiteral("a")}));
    // Created after the session was set, so that publication is not counted.
    QSignalSpy published(&store(), &WorkspaceStore::sessionChanged);
    // No asset has the identifier zzz, so the new picture has no place to go. The session is still
    // published once, with its old preview and active image.
    store().replacePreview(OpenedImage{QUrl::fromLocalFile(QStringLiteral("/elsewhere.png")), QImage(2, 2, QImage::Format_RGB32), 1, std::nullopt},
                           QStringLiteral("zzz"));
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(store().session()->preview.url.fileName(), "a.jpg");
    EXPECT_EQ(store().session()->activeAssetID, "a");
}

TEST_F(WorkspaceStoreTest, WaitingForAnOpenReturnsWhenItEnds)
{
    writeImage(QStringLiteral("a.png"));
    makeStore();
    bool waited = false;
    // Store and flag come in as parameters and not as captures, so they live in the coroutine's
    // frame for as long as it waits.
    auto wait = [](WorkspaceStore *s, bool *done) -> QCoro::Task<> {
        co_await s->waitForPendingOpen();
        *done = true;
    };
    QCoro::Task<> idle = wait(&store(), &waited);
    EXPECT_TRUE(waitUntil([&] { return waited; })) << "no open: returns at once";

    // Held before the open, so the decode cannot finish before the waiter has started.
    m_gate.hold();
    store().open({url(QStringLiteral("a.png"))}, false, OpenSource::filePanel);
    // The flag is used again, which is fine because the first waiter has already ended.
    waited = false;
    QCoro::Task<> pending = wait(&store(), &waited);
    settle();
    // A waiter that returned too early would be seen here, while the gate still holds the open
    // back.
    EXPECT_FALSE(waited);
    m_gate.release();
    EXPECT_TRUE(waitUntil([&] { return waited; }));
    // The waiter returns after the open's result is in place, not merely after the task was
    // started.
    EXPECT_TRUE(store().session());
}

} // namespace
