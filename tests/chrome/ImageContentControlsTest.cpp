// The strip under the viewer for images that cannot be edited or saved in
// place, over a real store.

#include "workspace/WorkspaceStoreFixture.h"

#include "chrome/views/ImageContentControls.h"
#include "model/pipeline/ImagePlayback.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageScrollView.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <vips/vips8>

namespace {

using namespace std::chrono_literals;

// Builds the strip over a store, the shared canvas state and two actions that just record their
// names, then checks its texts, when its button is enabled and which action a click runs. Most of
// it needs no viewer; the playback test adds a live ImageCanvas, which the strip finds through the
// canvas state. A session is opened before makeStrip(), and the canvas may come after the strip.
// Both widgets are deleted before the base class takes down the store and the clock they were
// built on.
class ImageContentControlsTest : public WorkspaceStoreTest
{
protected:
    ~ImageContentControlsTest() override
    {
        m_strip.reset();
        m_canvas.reset();
    }

    // A second call builds the new strip before it deletes the old one, so a reference from an
    // earlier call must not be used afterwards. A test that changes m_actions calls this again.
    ImageContentControls &makeStrip()
    {
        m_strip = std::make_unique<ImageContentControls>(store(), canvasState(store()), m_actions);
        return *m_strip;
    }
    // The viewer's live canvas, shown, so that an animation plays.
    ImageCanvas &makeCanvas()
    {
        m_canvas = std::make_unique<ImageCanvas>(store(), m_clock);
        m_canvas->resize(300, 200);
        m_canvas->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_canvas.get()));
        return *m_canvas;
    }
    // An animated WebP of `frames` frames of 100 ms, played `loops` times
    // (0: for ever).
    QUrl writeAnimatedWebP(int frames, int loops)
    {
        const QString file = path(QStringLiteral("animation.webp"));
        // libvips keeps the frames of an animation as one tall image: two frames of 16 by 16 are
        // 16 wide and 32 high, and page-height tells where to cut.
        vips::VImage strip = TestImages::pattern(TestImageSpec{.width = 16, .height = 16 * frames});
        strip.set("page-height", 16);
        // One delay in milliseconds per frame, hence a list as long as the number of frames.
        strip.set("delay", std::vector<int>(size_t(frames), 100));
        strip.set("loop", loops);
        strip.webpsave(file.toUtf8().constData());
        return QUrl::fromLocalFile(file);
    }

    QStringList actions;
    // The order counts: the first function is the static copy, the second the export.
    ImageContentControls::Actions m_actions{[this] { actions.append(QStringLiteral("static copy")); },
                                            [this] { actions.append(QStringLiteral("export")); }};
    std::unique_ptr<ImageCanvas> m_canvas;
    std::unique_ptr<ImageContentControls> m_strip;
};

TEST_F(ImageContentControlsTest, EachKindNamesItsFormatHintAndWayToAnEditableImage)
{
    struct Case
    {
        const char *file;
        ScriptedImage image;
        const char *format;
        // Null means that the strip shows no hint, as for an animation.
        const char *hint;
        const char *button;
        const char *action;
    };
    const auto scripted = [](const char *type, int count = 1) {
        return ScriptedImage{.imageCount = count, .type = QString::fromLatin1(type)};
    };
    const QList<Case> cases = {
        {"drawing.svg", scripted("public.svg-image"), "SVG", "Convert a copy to edit. The SVG stays unchanged.",
         "Convert to Image…", "static copy"},
        {"pages.tiff", scripted("public.tiff", 3), "TIFF", "First image only", "Extract First Image…", "static copy"},
        {"animation.gif", scripted("com.compuserve.gif", 5), "GIF", nullptr, "Edit Current Frame…", "static copy"},
        {"layers.psd", scripted("com.adobe.photoshop-image"), "PSD",
         "Create an image copy to edit. The original stays unchanged.", "Export…", "static copy"},
        {"picture.jp2", scripted("public.jpeg-2000"), "JP2", "Export a copy to save edits in this format.", "Export…",
         "export"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The strip of the previous case goes before the session under it is replaced.
        m_strip.reset();
        ScriptedImages images;
        images.add(QString::fromLatin1(c.file), c.image);
        ASSERT_TRUE(openScripted({QString::fromLatin1(c.file)}, images));
        ImageContentControls &strip = makeStrip();
        EXPECT_EQ(strip.formatLabel()->text(), c.format);
        // The strip itself is not shown, so isVisible() would be false for all its parts.
        // isVisibleTo() asks whether the part would appear together with the strip.
        EXPECT_EQ(strip.hint()->isVisibleTo(&strip), c.hint != nullptr);
        EXPECT_EQ(strip.hint()->text(), c.hint ? c.hint : "");
        EXPECT_EQ(strip.button()->text(), c.button);
        EXPECT_EQ(strip.button()->objectName(), "createStaticImageCopy");
        // No live canvas: an animation has no play button.
        EXPECT_FALSE(strip.playbackButton()->isVisibleTo(&strip));
        actions.clear();
        ASSERT_TRUE(strip.button()->isEnabled());
        strip.button()->click();
        // Equal button texts do not mean equal actions: Export… on the PSD makes a static copy,
        // and on the JP2 it runs the export. The list is cleared before each click, so one entry
        // also proves a single call.
        EXPECT_EQ(actions, QStringList{c.action});
    }
}

TEST_F(ImageContentControlsTest, TheButtonWaitsForTheImageAndAnIdleStoreAndForItsAction)
{
    ScriptedImages images;
    for (const QString &name : {QStringLiteral("first.svg"), QStringLiteral("second.svg")})
        images.add(name, ScriptedImage{.type = QStringLiteral("public.svg-image")});
    ASSERT_TRUE(openScripted({QStringLiteral("first.svg"), QStringLiteral("second.svg")}, images));
    ImageContentControls &strip = makeStrip();
    EXPECT_TRUE(strip.button()->isEnabled());
    // Progress of 0 of 0 already counts as a running conversion; what matters is that a value is
    // set, and clearing it ends the wait.
    store().setConversionProgress(WorkspaceStore::ConversionProgress{0, 0});
    EXPECT_FALSE(strip.button()->isEnabled()) << "while a conversion runs";
    store().setConversionProgress(std::nullopt);
    EXPECT_TRUE(strip.button()->isEnabled());

    // While the next image is still loading.
    m_gate.hold();
    store().moveSelection(1, false, QStringLiteral("keyboard"));
    // The store has already moved on to the second image, so the button is disabled for its
    // missing picture and not for a missing selection.
    ASSERT_EQ(store().currentAsset()->url.fileName(), "second.svg");
    EXPECT_FALSE(strip.button()->isEnabled());
    m_gate.release();
    EXPECT_TRUE(waitUntil([&] { return strip.button()->isEnabled(); }));

    // Until the copy and the export exist, the strip offers neither.
    m_actions = {};
    EXPECT_FALSE(makeStrip().button()->isEnabled());
}

TEST_F(ImageContentControlsTest, ThePlayButtonPausesAndResumesTheLiveCanvasesAnimation)
{
    makeStore();
    // Two frames played once, so that the animation can reach its end later in the test.
    ASSERT_TRUE(openAndShow({writeAnimatedWebP(2, 1)}));
    ImageContentControls &strip = makeStrip();
    ImageCanvas &canvas = makeCanvas();
    ImagePlayback &player = canvas.scrollView()->playback();
    QToolButton *button = strip.playbackButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.isPlaying(); }, 5000));
    EXPECT_TRUE(button->isVisibleTo(&strip));
    EXPECT_EQ(button->objectName(), "toggleImagePlayback");
    EXPECT_EQ(button->text(), "Pause");
    EXPECT_EQ(strip.button()->text(), "Edit Current Frame…");

    button->click();
    EXPECT_FALSE(player.isPlaying());
    // The button also takes back the wish to play, so the pause is not just a stop that would end
    // by itself.
    EXPECT_FALSE(player.wantsPlayback());
    EXPECT_EQ(button->text(), "Play");
    button->click();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(button->text(), "Pause");

    // Played to its end, it starts again from the first frame.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            m_clock.advance(100ms);
            return player.isFinished();
        },
        5000));
    EXPECT_EQ(button->text(), "Play");
    // A finished animation stays on its last frame, index 1 of two. The next click has to go back
    // to 0, because from the last frame there is nothing left to play.
    EXPECT_EQ(player.frameIndex(), 1);
    button->click();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.frameIndex(), 0);
    EXPECT_EQ(button->text(), "Pause");

    // Without the live canvas the button goes.
    m_canvas.reset();
    EXPECT_FALSE(button->isVisibleTo(&strip));
}

} // namespace
