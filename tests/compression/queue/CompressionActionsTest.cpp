// Handing a workspace's images to its compression queue: which images
// count, the question about unsaved edits, the save-then-queue task and what
// stops it.

#include "QueueTestSupport.h"
#include "WorkspaceStoreFixture.h"

#include "compression/queue/CompressionActions.h"
#include "compression/queue/CompressionQueue.h"
#include "model/edit/ImageEditSession.h"
#include "model/values/OrthogonalTransform.h"
#include "platform/Vips.h"
#include "workspace/ExportChoice.h"

#include <QFileInfo>
#include <QPromise>
#include <qcoro/qcorofuture.h>

namespace {

// Tests drive m_actions and read the outcome from the queue's job list and from the counters that
// the handlers set in open() keep up to date.
class CompressionActionsTest : public WorkspaceStoreTest
{
protected:
    // The store belongs to the base class, so without this reset it would outlive the members
    // below. Its handlers capture this fixture and write to those members, so the store has to go
    // while they still exist.
    ~CompressionActionsTest() override
    {
        m_store.reset();
        settle();
    }

    // Makes the store over `names` (real pictures, or `scripted` ones when
    // given) with its queue and actions, and counts the alerts and reveals.
    void open(const QStringList &names, const ScriptedImages *scripted = nullptr)
    {
        if (scripted) {
            ASSERT_TRUE(openScripted(names, *scripted));
        } else {
            QList<QUrl> urls;
            for (const QString &name : names) {
                if (QFileInfo(name).suffix() == QLatin1String("bmp"))
                    ASSERT_TRUE(
                        Vips::toQImage(TestImages::pattern({.width = 40, .height = 30})).save(path(name), "BMP"));
                else
                    writeImage(name, {.format = QStringLiteral("jpg")});
                urls.append(url(name));
            }
            makeStore();
            ASSERT_TRUE(openAndShow(urls));
        }
        // Set anew by each open(), because the actions work on the store made just before; after
        // m_store.reset() this pointer must not be used.
        m_actions = new CompressionActions(&store(), &m_queue);
        // Reads `answer` when the question is asked, not when the handler is set, so a test may
        // change the answer after open().
        store().confirmCompressionSave = [this] {
            ++alerts;
            return answer;
        };
        store().revealCompression = [this] { ++reveals; };
        // Latches the flag: a preparing phase that began and ended between two checks still shows
        // in wasPreparing.
        QObject::connect(&store(), &WorkspaceStore::isPreparingCompressionChanged,
                         [this](bool preparing) { wasPreparing = wasPreparing || preparing; });
    }

    QString id(const QString &name) const { return ImageAsset::identifier(url(name)); }

    // Selects `names`, the last one active, and waits until it is shown.
    void select(const QStringList &names)
    {
        // The second argument is false for the first name and true for the rest, so the first
        // starts a new selection and the others join it.
        for (qsizetype index = 0; index < names.size(); ++index)
            store().select(id(names[index]), index > 0, false);
        ASSERT_TRUE(waitUntil([this] { return store().isCurrentImageLoaded(); }));
    }

    // Gives `name` an unsaved rotation.
    void edit(const QString &name)
    {
        page(name);
        // The edit session is dereferenced right below without a check, so the image must be the
        // current one and loaded by then.
        ASSERT_TRUE(waitUntil([this] { return store().isCurrentImageLoaded(); }));
        store().editSession(id(name))->applyGeometry(GeometryCommand::rotateLeft);
    }

    // File names in queue order, so a comparison checks the order as well as which images arrived.
    QStringList queued() const
    {
        QStringList names;
        for (const CompressionJob &job : m_queue.jobs())
            names.append(job.source.fileName());
        return names;
    }

    void compressSelection()
    {
        // No image id is given, so the current selection decides what is handed over; the first
        // test passes an id instead.
        m_actions->compress(store().transferImages(std::nullopt, false));
    }

    // Saves wait for `gate` and answer true.
    void holdSaves(const QFuture<bool> &gate)
    {
        store().saveHandler = [gate](ImageAsset, bool, bool) { return waitFor(gate); };
    }
    // Static, with the future taken by value: the coroutine keeps its own copy and touches neither
    // the handler nor the store, so it can still finish after the store is destroyed.
    static QCoro::Task<bool> waitFor(QFuture<bool> gate)
    {
        const bool saved = co_await gate;
        co_return saved;
    }

    ManualClock m_queueClock;
    // Declared after m_queueClock, which it is built with, so the clock exists first and goes
    // last.
    CompressionQueue m_queue{std::make_shared<FakeBackend>(), &m_analytics, nullptr, m_queueClock};
    CompressionActions *m_actions = nullptr;
    bool answer = true;
    int alerts = 0;
    int reveals = 0;
    bool wasPreparing = false;
};

TEST_F(CompressionActionsTest, OnlyLockedImagesDoNothingAndAMixedSelectionGoesOnWhole)
{
    ScriptedImages scripted;
    scripted.add("anim.gif", {.imageCount = 3, .type = QStringLiteral("com.compuserve.gif")});
    open({"photo.jpg", "anim.gif"}, &scripted);

    select({"anim.gif"});
    // canCompress() tells whether a request may start at all, whatever is selected;
    // canCompressSelection() also looks at the selected images.
    EXPECT_TRUE(m_actions->canCompress());
    EXPECT_FALSE(m_actions->canCompressSelection()) << "the selection holds only an animation";
    m_actions->compress(store().transferImages(id("anim.gif"), false));
    // An empty list has to end as quietly as one that holds only an animation.
    m_actions->compress({});
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(reveals, 0);
    EXPECT_TRUE(queued().isEmpty());

    select({"photo.jpg", "anim.gif"});
    EXPECT_TRUE(m_actions->canCompressSelection());
    m_actions->compressSelection();
    // The animation is not filtered out: one image that counts is enough for the whole selection
    // to reach the queue.
    EXPECT_EQ(queued(), (QStringList{"photo.jpg", "anim.gif"}));
    EXPECT_EQ(reveals, 1);
    EXPECT_EQ(alerts, 0) << "nothing had unsaved edits";
    EXPECT_FALSE(wasPreparing);
}

TEST_F(CompressionActionsTest, OneEditedOfThreeAsksOnceSavesItAndQueuesAllInSessionOrder)
{
    open({"a.jpg", "b.jpg", "c.jpg"});
    edit("b.jpg");
    const FileVersion before = FileVersion::read(url("b.jpg")).value();
    // Selected as c, a, b but opened as a, b, c, so the order expected below can only come from
    // the session and not from the selection.
    select({"c.jpg", "a.jpg", "b.jpg"});

    compressSelection();
    EXPECT_EQ(alerts, 1);
    // The call returns while the save is still pending; queueing and revealing happen after it.
    EXPECT_TRUE(store().isPreparingCompression());
    EXPECT_FALSE(m_actions->canCompress()) << "a second request waits for the first";
    ASSERT_TRUE(waitUntil([this] { return !store().isPreparingCompression(); }));

    EXPECT_EQ(queued(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(reveals, 1);
    const ImageEditSession *saved = store().editSession(id("b.jpg"));
    // After the save the session may be gone or still be there without edits; both count as saved.
    EXPECT_TRUE(!saved || !saved->hasUnsavedEdits());
    EXPECT_NE(FileVersion::read(url("b.jpg")).value(), before) << "the edited image was saved";
    EXPECT_FALSE(m_actions->task());
}

TEST_F(CompressionActionsTest, CancelSavesNothingQueuesNothingAndLeavesTheFlag)
{
    open({"a.jpg", "b.jpg"});
    edit("a.jpg");
    select({"a.jpg", "b.jpg"});
    answer = false;

    compressSelection();
    // Lets the event loop run before the checks, so a save or a queued job started by mistake
    // would have time to show.
    settle();
    EXPECT_EQ(alerts, 1);
    EXPECT_FALSE(wasPreparing);
    EXPECT_TRUE(store().editSession(id("a.jpg"))->hasUnsavedEdits());
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_EQ(reveals, 0);
}

TEST_F(CompressionActionsTest, ASaveIntoANewFileQueuesTheNewFile)
{
    open({"photo.bmp"});
    edit("photo.bmp");
    ExportOptions png;
    png.format = ExportFormat::png;
    // Saving the edited BMP asks for a destination, and the answer names a PNG; the queue must
    // then receive photo.png instead of the file that was open.
    store().chooseExport = [this, png](const QUrl &, bool) { return ExportChoice{url("photo.png"), png, std::nullopt}; };

    m_actions->compressTargets(QStringLiteral("titlebar"));
    ASSERT_TRUE(waitUntil([this] { return !store().isPreparingCompression(); }));
    EXPECT_EQ(queued(), QStringList{"photo.png"});
    EXPECT_EQ(reveals, 1);
    const QList<RecordingTransport::Captured> opened = eventsOf(QStringLiteral("compress"));
    ASSERT_FALSE(opened.isEmpty());
    // The string given to compressTargets() has to arrive unchanged in the event's `source`
    // property.
    EXPECT_EQ(opened.first().properties.value(QStringLiteral("source")), QStringLiteral("titlebar"));
}

TEST_F(CompressionActionsTest, AnotherSessionOrTheWindowClosingDuringTheSaveQueuesNothing)
{
    for (const bool closeWindow : {false, true}) {
        SCOPED_TRACE(closeWindow ? "window closed" : "another folder opened");
        open({"a.jpg", "b.jpg"});
        edit("a.jpg");
        select({"a.jpg", "b.jpg"});
        // Holds the save open, so the session change or the close surely falls between its start
        // and its answer.
        QPromise<bool> gate;
        gate.start();
        holdSaves(gate.future());

        compressSelection();
        ASSERT_TRUE(store().isPreparingCompression());
        if (closeWindow) {
            m_store.reset();
        } else {
            LibrarySession other = *store().session();
            // A copy with the same images and a new id: the id alone makes it another session.
            other.id = QUuid::createUuid();
            store().setSession(other);
        }
        // The save succeeds, so an empty queue below is due to the change of session or the close
        // and not to a failed save.
        gate.addResult(true);
        gate.finish();
        settle();

        EXPECT_TRUE(queued().isEmpty());
        EXPECT_EQ(reveals, 0);
        // Once the window is closed there is no store left to ask.
        if (!closeWindow) {
            EXPECT_FALSE(store().isPreparingCompression());
        }
        // Both rounds share one fixture, so the counts start again from zero for the second.
        alerts = reveals = 0;
    }
}

} // namespace
