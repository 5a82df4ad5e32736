#include "platform/SvgRasterizer.h"

#include <QColorSpace>

#include <gtest/gtest.h>

namespace {

QByteArray svg(const char *attributes, const char *body = "")
{
    return QByteArray(R"x(<svg xmlns="http://www.w3.org/2000/svg" )x") + attributes + ">" + body + "</svg>";
}

struct SizeCase
{
    const char *name;
    QByteArray document;
    QSizeF size;
};

class SvgIntrinsicSizeTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(SvgIntrinsicSizeTest, Reports)
{
    const std::optional<SvgRasterizer> rasterizer = SvgRasterizer::load(GetParam().document);
    ASSERT_TRUE(rasterizer);
    const QSizeF size = rasterizer->intrinsicSize();
    EXPECT_NEAR(size.width(), GetParam().size.width(), 1e-3);
    EXPECT_NEAR(size.height(), GetParam().size.height(), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SvgIntrinsicSizeTest,
    ::testing::Values(SizeCase{"fractional_pixels", svg(R"x(width="10.5" height="3px")x"), {10.5, 3}},
                      SizeCase{"physical_units_at_96_per_inch", svg(R"x(width="1in" height="2.54cm")x"), {96, 96}},
                      SizeCase{"points_and_millimetres", svg(R"x(width="72pt" height="25.4mm")x"), {96, 96}},
                      SizeCase{"viewbox_only", svg(R"x(viewBox="0 0 40 20")x"), {40, 20}},
                      SizeCase{"percentages_with_viewbox", svg(R"x(width="100%" height="50%" viewBox="5 5 40 20")x"), {40, 20}},
                      SizeCase{"neither_measures_the_drawing",
                               svg("", R"x(<rect x="5" y="5" width="30" height="10"/>)x"), {30, 10}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SvgRasterizerTest, RefusesWhatLibrsvgCannotLoad)
{
    QString error;
    EXPECT_FALSE(SvgRasterizer::load("not a document", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(SvgRasterizer::load(QByteArray()));
}

// The document's own size is stretched over the bitmap, also without a
// viewBox to scale by, and also when the proportions differ.
TEST(SvgRasterizerTest, StretchesTheDocumentOverTheBitmap)
{
    const std::optional<SvgRasterizer> rasterizer = SvgRasterizer::load(
        svg(R"x(width="10" height="5")x", R"x(<rect width="5" height="5" fill="#f00"/><rect x="5" width="5" height="5" fill="#00f"/>)x"));
    ASSERT_TRUE(rasterizer);
    QImage bitmap(40, 80, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::white);
    ASSERT_TRUE(rasterizer->render(bitmap));
    EXPECT_EQ(bitmap.colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(bitmap.pixelColor(10, 40), QColor(Qt::red));
    EXPECT_EQ(bitmap.pixelColor(30, 40), QColor(Qt::blue));
    EXPECT_EQ(bitmap.pixelColor(30, 79), QColor(Qt::blue));

    // The bitmap is cleared first: what the document leaves out is transparent.
    const std::optional<SvgRasterizer> half = SvgRasterizer::load(
        svg(R"x(width="10" height="10")x", R"x(<rect width="5" height="10" fill="#f00"/>)x"));
    ASSERT_TRUE(half);
    QImage cleared(20, 20, QImage::Format_ARGB32_Premultiplied);
    cleared.fill(Qt::white);
    ASSERT_TRUE(half->render(cleared));
    EXPECT_EQ(cleared.pixelColor(15, 10).alpha(), 0);

    QImage other(10, 10, QImage::Format_RGBA8888_Premultiplied);
    EXPECT_FALSE(rasterizer->render(other));
}

// A window onto the drawing far beyond the bitmap draws only the part that
// falls on it, at that scale.
TEST(SvgRasterizerTest, DrawsAWindowOntoTheDocumentAtAnyScale)
{
    const std::optional<SvgRasterizer> rasterizer = SvgRasterizer::load(
        svg(R"x(width="100" height="100")x", R"x(<rect width="50" height="100" fill="#f00"/><rect x="50" width="50" height="100" fill="#00f"/>)x"));
    ASSERT_TRUE(rasterizer);
    // At 400 times, the window of 64 × 64 pixels whose centre column lies on
    // the edge between the halves (x 50 of the document at 20000).
    QImage bitmap(64, 64, QImage::Format_ARGB32_Premultiplied);
    ASSERT_TRUE(rasterizer->render(bitmap, QRectF(-19968, -1000, 40000, 40000)));
    EXPECT_EQ(bitmap.pixelColor(31, 10), QColor(Qt::red));
    EXPECT_EQ(bitmap.pixelColor(32, 10), QColor(Qt::blue));
    EXPECT_EQ(bitmap.pixelColor(0, 63), QColor(Qt::red));
    EXPECT_EQ(bitmap.pixelColor(63, 63), QColor(Qt::blue));

    // Past the drawing's edge nothing is drawn.
    ASSERT_TRUE(rasterizer->render(bitmap, QRectF(-40000, 0, 40000, 40000)));
    EXPECT_EQ(bitmap.pixelColor(10, 10).alpha(), 0);

    EXPECT_FALSE(rasterizer->render(bitmap, QRectF(0, 0, 0, 10)));
    EXPECT_FALSE(rasterizer->render(bitmap, QRectF(0, 0, qInf(), 10)));
}

} // namespace
