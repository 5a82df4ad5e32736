/*
 * Checks how StaticCopyPanel adapts its title, proposed name and size fields to the kind of image,
 * and how it limits the size. assetOf() describes an image without writing any file, and the
 * panels are built from that description. Only the vector image gets size fields, so the typing
 * test uses one and follows the ratio from width to height up to a refused accept().
 */
#include "workspace/views/StaticCopyPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The kind is not stored in the asset directly; it is expressed through the image count and the
// content type. A vector image keeps the default count.
ImageAsset assetOf(const char *file, ImageAsset::ContentKind kind, QSizeF size)
{
    ImageAsset asset;
    asset.url = QUrl::fromLocalFile(QStringLiteral("/pictures/") + QString::fromLatin1(file));
    asset.pixelSize = size;
    if (kind == ImageAsset::ContentKind::animated) {
        asset.imageCount = 9;
        asset.contentTypeIdentifier = QStringLiteral("com.compuserve.gif");
    } else if (kind == ImageAsset::ContentKind::vector) {
        asset.contentTypeIdentifier = QStringLiteral("public.svg-image");
    } else {
        asset.imageCount = 3;
        asset.contentTypeIdentifier = QStringLiteral("public.tiff");
    }
    return asset;
}

TEST(StaticCopyPanelTest, StartSizeBringsTheLongerSideDownTo4096)
{
    const struct
    {
        int width, height;
        PixelSize expected;
    } cases[] = {{10000, 5000, {4096, 2048}}, {300, 200, {300, 200}}, {4097, 3, {4096, 2}}, {4096, 9000, {1864, 4096}}};
    // The shorter side is rounded down: 3 * 4096 / 4097 is just under 3 and gives 2, and 4096 *
    // 4096 / 9000 = 1864.1 gives 1864. A size already within 4096 is left as it is.
    for (const auto &c : cases) {
        const ResizeOptions options = StaticCopyPanel::initialSize(c.width, c.height);
        EXPECT_EQ(options.validSize(), c.expected) << c.width << " x " << c.height;
        EXPECT_TRUE(options.locksRatio);
    }
}

TEST(StaticCopyPanelTest, TitleNameAndSizeFieldsFollowTheImage)
{
    StaticCopyPanel frame(assetOf("moving.gif", ImageAsset::ContentKind::animated, {20, 10}));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Extract Current Frame"));
    EXPECT_EQ(frame.enteredName(), QStringLiteral("moving-image.png"));
    EXPECT_FALSE(frame.widthField());

    StaticCopyPanel pages(assetOf("scan.tiff", ImageAsset::ContentKind::multiImage, {20, 10}));
    EXPECT_EQ(pages.windowTitle(), QStringLiteral("Create Image Copy"));
    EXPECT_FALSE(pages.widthField());

    StaticCopyPanel drawing(assetOf("logo.svg", ImageAsset::ContentKind::vector, {10000, 5000}));
    EXPECT_EQ(drawing.windowTitle(), QStringLiteral("Convert to Image"));
    ASSERT_TRUE(drawing.widthField());
    EXPECT_EQ(drawing.widthField()->text(), QStringLiteral("4096"));
    EXPECT_EQ(drawing.heightField()->text(), QStringLiteral("2048"));
}

TEST(StaticCopyPanelTest, ASizeBeyondTheLimitsKeepsThePanelOpen)
{
    StaticCopyPanel drawing(assetOf("logo.svg", ImageAsset::ContentKind::vector, {4096, 2048}));
    drawing.show();
    // Selecting the text first makes the typed digits replace it instead of adding to it.
    drawing.widthField()->selectAll();
    QTest::keyClicks(drawing.widthField(), QStringLiteral("1000"));
    EXPECT_EQ(drawing.heightField()->text(), QStringLiteral("500"));
    drawing.widthField()->selectAll();
    // Each key is a separate edit, so the height follows 4, 40, 400 and 4000 at the locked 2:1
    // ratio. The last zero passes 32,768 and leaves the height at 2000.
    QTest::keyClicks(drawing.widthField(), QStringLiteral("40000"));
    EXPECT_EQ(drawing.heightField()->text(), QStringLiteral("2000")) << "from 4000, the last width in range";

    // The width field still holds 40000, so accept() shows the refusal instead of closing, and
    // choice() stays empty.
    drawing.accept();
    EXPECT_TRUE(drawing.isVisible());
    EXPECT_FALSE(drawing.refusal()->isHidden());
    EXPECT_EQ(drawing.refusal()->text(),
              QStringLiteral("Full-resolution processing is limited to 100 megapixels and 32,768 pixels per side. A "
                             "preview may still be available."));
    EXPECT_FALSE(drawing.choice());
}

} // namespace
