// The one check of a store task: is its answer still wanted?

#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/StoreRequest.h"

namespace {

// Each row adds one part to a plain request, sees it wanted, breaks that part and sees it
// unwanted. The plain request is checked alongside to show that a part nobody named does not
// count.
TEST_F(WorkspaceStoreTest, ARequestIsWantedWhileEveryPartItNamesHolds)
{
    ASSERT_TRUE(openScripted({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    const QString a = store().session()->assets[0].id;
    const QString b = store().session()->assets[1].id;
    ImageRequestToken token;
    const struct
    {
        const char *name;
        std::function<StoreRequest(const StoreRequest &)> part;
        // Null for a part that does not hold from the start: a fresh random id matches no request
        // of the store.
        std::function<void(WorkspaceStore &, const StoreRequest &)> change;
    } cases[] = {
        {"task", [](const StoreRequest &r) { return r; },
         [](WorkspaceStore &, const StoreRequest &r) { r.task().cancel(); }},
        {"token", [&](const StoreRequest &r) { return r.withToken(token); },
         [&](WorkspaceStore &, const StoreRequest &) { token.cancel(); }},
        {"mode", [](const StoreRequest &r) { return r.withMode(WorkspaceStore::Mode::viewer); },
         [](WorkspaceStore &s, const StoreRequest &) { s.setMode(WorkspaceStore::Mode::grid); }},
        {"active asset", [&](const StoreRequest &r) { return r.withActiveAsset(a); },
         [&](WorkspaceStore &s, const StoreRequest &) {
             SelectionState next = s.selection();
             next.select(b, false, false);
             s.setSelection(next);
         }},
        {"revision", [&](const StoreRequest &r) { return r.withRevision(a, store().revision(a)); },
         [&](WorkspaceStore &s, const StoreRequest &) {
             // The edit changes the revision of a, while the request still names the one read
             // before it.
             s.editSession(a)->applyGeometry(GeometryCommand::rotateLeft);
         }},
        {"open request", [&](const StoreRequest &r) { return r.withOpenRequest(QUuid::createUuid()); }, nullptr},
        {"metadata request", [&](const StoreRequest &r) { return r.withMetadataRequest(QUuid::createUuid()); },
         nullptr},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // Rows share one store, and earlier ones change its mode and active image, so every pass
        // first returns to a in the viewer.
        SelectionState first = store().selection();
        first.select(a, false, false);
        store().setSelection(first);
        store().setMode(WorkspaceStore::Mode::viewer);
        // A new task for each pass keeps the cancellation in the first row from reaching the later
        // ones.
        const StoreRequest plain{QPointer<WorkspaceStore>(&store()), StoreTask()};
        const StoreRequest request = row.part(plain);
        if (!row.change) {
            EXPECT_FALSE(request.isWanted()) << "a part that does not hold";
            continue;
        }
        EXPECT_TRUE(request.isWanted());
        row.change(store(), request);
        EXPECT_FALSE(request.isWanted());
        // The task is the exception because both requests share it, so cancelling it ends the
        // plain one too.
        EXPECT_EQ(plain.isWanted(), std::string(row.name) != "task") << "only the named part counts";
    }
    const StoreRequest orphan{QPointer<WorkspaceStore>(&store()), StoreTask()};
    // Comes last because the store cannot be used after this. The task was not cancelled, so only
    // the cleared QPointer can make the request unwanted.
    m_store.reset();
    EXPECT_FALSE(orphan.isWanted()) << "the store went";
}

} // namespace
