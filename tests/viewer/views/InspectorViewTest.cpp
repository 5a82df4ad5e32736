/*
 * Drives an inspector view over a store whose metadata reader is swapped for a canned one, and
 * judges the view by the texts of its child widgets. A test opens a session, installs a reader
 * that answers at once or on release, and then presents the inspector or changes the selection to
 * start a reading. The reader has to be in place before that start, and after `openSession`, which
 * makes the store. Time-dependent behaviour is stepped through `m_clock`, with `settle` called
 * before the view is looked at.
 */
#include "workspace/WorkspaceStoreFixture.h"

#include "viewer/views/InspectorView.h"

#include <QLabel>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <deque>
#include <future>

using namespace std::chrono_literals;

namespace {

using Field = ImageMetadata::Field;
using Value = ImageMetadata::Value;

// A read of the inspector's metadata that waits until the test lets it
// answer with `answer`.
class HeldRead
{
public:
    explicit HeldRead(ImageMetadata answer = {}) : m_answer(std::move(answer)) {}
    // Lets go of a read that the test left waiting.
    ~HeldRead() { release(); }

    // Setting a promise twice throws, so the flag lets a test release a read that the destructor
    // will release again.
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_promise.set_value();
        }
    }
    // The returned function holds its own copies of the future and the answer, so it doesn't refer
    // back to this object. It blocks the thread that runs it until `release`, and ignores the
    // cancellation token: a cancelled read still waits.
    auto reader() const
    {
        return [done = m_done, answer = m_answer](const QList<ImageAsset> &, const auto &, const CancellationToken &) {
            done.wait();
            return answer;
        };
    }

private:
    ImageMetadata m_answer;
    std::promise<void> m_promise;
    // Initialized from `m_promise`, so it must stay declared after it. It is shared because a
    // future can be taken from a promise once, while each copy of the reader waits on it.
    std::shared_future<void> m_done = m_promise.get_future().share();
    bool m_released = false;
};

// The text a label or a text view shows; none for other widgets.
std::optional<QString> textOf(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *view = qobject_cast<const QTextEdit *>(widget))
        return view->toPlainText();
    // None differs from an empty text: a label with nothing in it still gives an empty string.
    return std::nullopt;
}

// Text that is never read as markup (a text view holds plain text, which
// the listed values show) and that can be selected and copied.
bool isPlainAndSelectable(const QWidget &widget)
{
    // `testFlags` asks for both flags, so text that the mouse can select but the keyboard can't
    // does not pass. A label left at Qt's default format, which guesses whether text is markup,
    // fails too.
    constexpr Qt::TextInteractionFlags selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    if (const auto *label = qobject_cast<const QLabel *>(&widget))
        return label->textFormat() == Qt::PlainText && label->textInteractionFlags().testFlags(selectable);
    if (const auto *view = qobject_cast<const QTextEdit *>(&widget))
        return view->isReadOnly() && view->textInteractionFlags().testFlags(selectable);
    return false;
}

// Builds metadata from a braced list of fields; a field left out of the list has no entry.
ImageMetadata metadataOf(std::initializer_list<std::pair<const Field, Value>> values)
{
    ImageMetadata metadata;
    metadata.values = values;
    return metadata;
}

// The store and the clock come from the base fixture. Members are destroyed in reverse order, then
// the base: held reads are released first, then the view goes, then the store it was built over.
class InspectorViewTest : public WorkspaceStoreTest
{
protected:
    // A store whose session holds `names` (files that need not decode), the
    // first one active and selected, and an inspector view over it. The
    // inspector is not presented yet.
    void openSession(const QStringList &names)
    {
        makeStore();
        LibrarySession session;
        session.id = QUuid::createUuid();
        for (const QString &name : names) {
            writeFile(name);
            ImageAsset asset;
            // The file name doubles as the asset's ID, so tests select images by name and the
            // names must differ.
            asset.id = name;
            asset.url = url(name);
            asset.pixelSize = QSizeF(64, 48);
            session.assets.append(asset);
        }
        // Needs at least one name; `first` may not be called on an empty list.
        session.activeAssetID = names.first();
        store().setSession(session);
        store().setSelection(SelectionState(names));
        m_view = std::make_unique<InspectorView>(store());
    }
    // Makes the store's reads wait until the test releases them.
    HeldRead &holdReads(const ImageMetadata &answer = {})
    {
        // Growing a deque at its end leaves references to its elements valid, so a read returned
        // earlier can still be released after another is held.
        HeldRead &read = m_held.emplace_back(answer);
        store().readMetadata = read.reader();
        return read;
    }
    // The answer needs no release, but the reading still has to be waited for with
    // `waitForMetadata`.
    void answerAtOnce(const ImageMetadata &metadata)
    {
        store().readMetadata = [metadata](const QList<ImageAsset> &, const auto &, const CancellationToken &) {
            return metadata;
        };
    }
    void select(const QStringList &ids)
    {
        // Starts from the current selection and replaces the IDs and the active image, the first
        // of `ids`, which must not be empty. The explicit reload starts a reading with whichever
        // reader is installed by then.
        SelectionState selection = store().selection();
        selection.selectedIDs = QSet<QString>(ids.cbegin(), ids.cend());
        selection.activeID = ids.first();
        store().setSelection(selection);
        store().reloadMetadata();
    }
    // A failed assertion here leaves this helper but not the calling test, which goes on with its
    // own checks.
    void waitForMetadata() { ASSERT_TRUE(waitUntil([&] { return !store().metadataIsLoading(); })); }

    // A text of the view that reads exactly `text` and is shown when the
    // view is.
    QWidget *shownText(const QString &text) const
    {
        // Visibility is asked relative to the view because most tests never show it: plain
        // `isVisible` would be false for each child then. A widget without text yields none, which
        // equals no string.
        for (QWidget *widget : m_view->findChildren<QWidget *>()) {
            if (textOf(widget) == text && widget->isVisibleTo(m_view.get()))
                return widget;
        }
        return nullptr;
    }
    bool shows(const QString &text) const { return shownText(text) != nullptr; }
    // The section headers and their row labels and values, in order.
    QStringList shownSections() const
    {
        // Gives one string per visible section, its texts joined by bars, such as "General|File
        // Name|a.png". The order is that of the child lists, not of positions on screen. Texts
        // inside a visible section are taken even if they are hidden themselves.
        QStringList shown;
        for (QWidget *section : m_view->findChildren<QWidget *>(QStringLiteral("inspectorSection"))) {
            if (!section->isVisibleTo(m_view.get()))
                continue;
            QStringList texts;
            for (const QWidget *widget : section->findChildren<QWidget *>()) {
                if (const std::optional<QString> text = textOf(widget))
                    texts.append(*text);
            }
            shown.append(texts.join(QLatin1Char('|')));
        }
        return shown;
    }
    bool showsProgress() const { return shows(QStringLiteral("Reading information…")); }

    std::unique_ptr<InspectorView> m_view;
    // Released, so that their reads end, before the store goes.
    std::deque<HeldRead> m_held;
};

TEST_F(InspectorViewTest, EmptyStatesSayWhyThereIsNothingToShow)
{
    const struct
    {
        const char *name;
        // Runs inside the loop, not when the table is built, so each case sets up its own store
        // and view.
        std::function<void()> setUp;
        QString title;
        QString description;
    } cases[] = {
        {"no session",
         [this] {
             makeStore();
             m_view = std::make_unique<InspectorView>(store());
             store().setInspectorPresented(true);
         },
         QStringLiteral("No Image Open"),
         QStringLiteral("Open an image to see its size, capture date, camera, and location here.")},
        {"a session without an active or selected image",
         [this] {
             openSession({QStringLiteral("a.png")});
             // The session keeps its image; clearing both the active ID and the selected set is
             // what separates this case from having no session.
             SelectionState none = store().selection();
             none.activeID.reset();
             none.selectedIDs.clear();
             store().setSelection(none);
             store().setInspectorPresented(true);
         },
         QStringLiteral("No Image Selected"), QStringLiteral("Select an image to see its information.")},
        {"three images sharing nothing",
         [this] {
             openSession({QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")});
             // Empty metadata stands for images with no value in common. It is set after
             // `openSession`, since the reader belongs to the store made there.
             answerAtOnce({});
             store().setInspectorPresented(true);
             select({QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")});
             waitForMetadata();
         },
         QStringLiteral("No Common Information"), QStringLiteral("No common information.")},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.name);
        // The former view goes before the set-up makes another store, as it was built over the old
        // one.
        m_view.reset();
        example.setUp();
        EXPECT_TRUE(shows(example.title));
        EXPECT_TRUE(shows(example.description));
        EXPECT_FALSE(shows(QStringLiteral("Only common values are shown."))) << "the form is not shown";
        EXPECT_TRUE(shownSections().isEmpty());
    }
}

// The delay is 0.3 s: 299 ms falls just short of it and 500 ms is past it. Each case also checks
// that progress is gone once the reading has ended.
TEST_F(InspectorViewTest, ProgressShowsOnlyForAReadingThatLastsItsDelay)
{
    const struct
    {
        const char *name;
        Clock::Duration reading;
        bool showsProgress;
    } cases[] = {
        {"a quick reading", 100ms, false},
        {"a reading just under the delay", 299ms, false},
        {"a slow reading", 500ms, true},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.name);
        m_view.reset();
        openSession({QStringLiteral("a.png")});
        // Held before the inspector is presented, because presenting it starts the reading.
        HeldRead &read = holdReads(metadataOf({{Field::filename, Value::text(QStringLiteral("a.png"))}}));
        store().setInspectorPresented(true);
        ASSERT_TRUE(store().metadataIsLoading());
        settle();
        EXPECT_FALSE(showsProgress());
        EXPECT_FALSE(shows(QStringLiteral("No Common Information"))) << "a reading shows the form";

        m_clock.advance(example.reading);
        settle();
        EXPECT_EQ(showsProgress(), example.showsProgress);

        read.release();
        waitForMetadata();
        // Runs the clock well past the delay after the reading has ended. In the 100 ms case it
        // now stands at 1.1 s, so a wait left over from the start would have fired and shown
        // progress.
        m_clock.advance(1s);
        settle();
        EXPECT_FALSE(showsProgress());
        EXPECT_EQ(shownSections(), QStringList{QStringLiteral("General|File Name|a.png")});
    }
}

TEST_F(InspectorViewTest, EachReadingWaitsItsOwnDelay)
{
    openSession({QStringLiteral("a.png"), QStringLiteral("b.png")});
    // An empty first answer leaves no rows in the view; rows on screen would keep progress hidden
    // and the later checks would prove nothing.
    answerAtOnce({});
    store().setInspectorPresented(true);
    waitForMetadata();

    // A reading that ends after 0.2 s, then another that starts 0.05 s
    // later: the first one's wait ends at 0.3 s and must not show progress
    // for the second.
    HeldRead &first = holdReads();
    select({QStringLiteral("b.png")});
    m_clock.advance(200ms);
    first.release();
    waitForMetadata();
    m_clock.advance(50ms);
    // The returned reference isn't needed: this read stays held to the end of the test and is
    // released when the fixture goes.
    holdReads();
    select({QStringLiteral("a.png")});
    ASSERT_TRUE(store().metadataIsLoading());
    // The clock is now at 200 + 50 + 100 = 350 ms, past the end of the first wait at 300 ms but
    // just 100 ms into the second reading.
    m_clock.advance(100ms);
    settle();
    EXPECT_FALSE(showsProgress());
    // Brings the second reading to exactly 300 ms, at which its progress is due.
    m_clock.advance(200ms);
    settle();
    EXPECT_TRUE(showsProgress());
}

TEST_F(InspectorViewTest, SeveralSelectedShowTheNoteAtOnceAndKeepTheFormerRows)
{
    openSession({QStringLiteral("a.png"), QStringLiteral("b.png")});
    answerAtOnce(metadataOf({{Field::filename, Value::text(QStringLiteral("a.png"))}}));
    store().setInspectorPresented(true);
    waitForMetadata();
    EXPECT_FALSE(shows(QStringLiteral("Only common values are shown.")));

    // The new answer is held back so that the state between the two readings can be seen: the note
    // follows the selection, while the rows still come from the former answer.
    HeldRead &common = holdReads(metadataOf({{Field::format, Value::text(QStringLiteral("public.png"))}}));
    select({QStringLiteral("a.png"), QStringLiteral("b.png")});
    EXPECT_TRUE(shows(QStringLiteral("Only common values are shown.")));
    // Well past the 0.3 s delay, so it is the rows on screen, not a lack of time, that keep
    // progress away.
    m_clock.advance(500ms);
    settle();
    EXPECT_EQ(shownSections(), QStringList{QStringLiteral("General|File Name|a.png")});
    EXPECT_FALSE(showsProgress()) << "rows are on screen";

    common.release();
    waitForMetadata();
    EXPECT_TRUE(shows(QStringLiteral("Only common values are shown.")));
    // Stops the test before `first` is called on a list that may be empty. The check after it
    // covers the header and the label, and leaves the wording of the format open.
    ASSERT_EQ(shownSections().size(), 1);
    EXPECT_TRUE(shownSections().first().startsWith(QStringLiteral("General|Image Format|")));
}

// No reader is installed here, so the store's own one meets a file that doesn't decode.
TEST_F(InspectorViewTest, AnUndecodableFileShowsItsMessageAndNoSection)
{
    openSession({QStringLiteral("broken.png")});
    store().setInspectorPresented(true);
    waitForMetadata();
    ASSERT_TRUE(store().metadataError());
    QWidget *error = shownText(QStringLiteral("“broken.png” could not be decoded. Choose another image."));
    // The pointer is dereferenced next, so a missing message has to end the test here.
    ASSERT_TRUE(error);
    EXPECT_TRUE(isPlainAndSelectable(*error));
    EXPECT_TRUE(shownSections().isEmpty());
    EXPECT_FALSE(shows(QStringLiteral("No Common Information")));
}

TEST_F(InspectorViewTest, EntriesStandInTheirGroupsSectionsInGroupOrder)
{
    openSession({QStringLiteral("a.png")});
    // No EXIF camera data: no EXIF section.
    answerAtOnce(metadataOf({
        {Field::filename, Value::text(QStringLiteral("<b>a</b>.png"))},
        {Field::dpiWidth, Value::number(72, QStringLiteral("dpi"))},
        {Field::latitude, Value::number(-37.5, QStringLiteral("°"))},
        {Field::altitude, Value::number(12, QStringLiteral("m"))},
    }));
    store().setInspectorPresented(true);
    waitForMetadata();
    // The tags must come through literally. For a label this comparison can't tell, as its `text`
    // returns the source even when it is drawn as markup; the format check in the loop below
    // covers that.
    EXPECT_EQ(shownSections(), (QStringList{
                                   QStringLiteral("General|File Name|<b>a</b>.png|Horizontal Resolution|72 dpi"),
                                   QStringLiteral("GPS|Latitude|-37.5 °|Altitude|12 m"),
                               }));

    answerAtOnce(metadataOf({
        {Field::exposure, Value::number(0.004, QStringLiteral("s"))},
        {Field::path, Value::text(QStringLiteral("/photos/a.png"))},
    }));
    // Reads again with the same selection, so the change of sections comes from the new answer
    // alone. The exposure is listed as a fraction: 1 / 0.004 = 250, hence "1/250 s".
    store().reloadMetadata();
    waitForMetadata();
    EXPECT_EQ(shownSections(), (QStringList{
                                   QStringLiteral("General|Path|/photos/a.png"),
                                   QStringLiteral("EXIF|Exposure|1/250 s"),
                               }))
        << "the former sections are gone";

    // File names come from outside: every text is plain and can be copied.
    for (const QWidget *widget : m_view->findChildren<QWidget *>()) {
        const std::optional<QString> text = textOf(widget);
        // Widgets without text, or with an empty one, have nothing to copy. Hidden widgets are
        // checked too, since visibility isn't asked for here.
        if (!text || text->isEmpty())
            continue;
        SCOPED_TRACE(text->toStdString());
        EXPECT_TRUE(isPlainAndSelectable(*widget));
    }
}

TEST_F(InspectorViewTest, ALongValueWrapsWithinTheColumn)
{
    openSession({QStringLiteral("a.png")});
    // A path of 155 characters, 150 of them one run of letters without a space, so wrapping
    // between words isn't enough to make it fit.
    const QString path = QStringLiteral("/") + QString(150, QLatin1Char('x')) + QStringLiteral(".png");
    answerAtOnce(metadataOf({{Field::path, Value::text(path)}}));
    // The narrowest column is the hardest case. The view is really shown here, because the checks
    // below need widths and heights from a finished layout.
    m_view->resize(InspectorView::minimumColumnWidth, 600);
    m_view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    store().setInspectorPresented(true);
    waitForMetadata();
    settle();

    QWidget *value = shownText(path);
    ASSERT_TRUE(value);
    // Maps the value's right edge into the view's coordinates; it may touch the view's edge but
    // not pass it.
    EXPECT_LE(value->mapTo(m_view.get(), QPoint(value->width(), 0)).x(), m_view->width());
    const QFontMetrics metrics(value->font());
    // Whole division rounds down, which gives a lower bound: a text 1240 wide in a width of 300
    // counts as 4 lines though it needs 5. At least 2 proves that the path is too long for one
    // line, so the height check means something.
    const int lines = metrics.horizontalAdvance(path) / value->width();
    EXPECT_GE(lines, 2);
    EXPECT_GE(value->height(), lines * metrics.lineSpacing()) << "the whole value shows, on as many lines as it needs";
}

} // namespace
