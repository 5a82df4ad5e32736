#include "model/loading/SvgReader.h"

#include "model/errors/OpenImageError.h"
#include "ImageLoaderTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace SvgReader;

const QByteArray svgOpen = R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="50">)x";

QByteArray document(const QByteArray &body)
{
    return svgOpen + body + "</svg>";
}

QByteArray nested(int levels)
{
    QByteArray body;
    for (int i = 0; i < levels; ++i)
        body += "<g>";
    for (int i = 0; i < levels; ++i)
        body += "</g>";
    return document(body);
}

QByteArray pngDataUrl(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + buffer.data().toBase64();
}

// A PNG header declaring an enormous size, with no pixel data.
QByteArray hugePngDataUrl()
{
    QByteArray png = pngDataUrl(1, 1);
    QByteArray bytes = QByteArray::fromBase64(png.mid(png.indexOf(',') + 1));
    // Width and height sit at bytes 16…23; the checksum is not verified by a
    // header read.
    const char huge[8] = {0, 0, char(0xc3), 0x50, 0, 0, char(0xc3), 0x50}; // 50000 × 50000
    bytes.replace(16, 8, QByteArray(huge, 8));
    return "data:image/png;base64," + bytes.toBase64();
}

struct SanitizeCase
{
    const char *name;
    QByteArray body;
    std::vector<QByteArray> kept;
    std::vector<QByteArray> removed;
};

class SanitizeTest : public ::testing::TestWithParam<SanitizeCase>
{
};

TEST_P(SanitizeTest, KeepsSafeContentAndRemovesTheRest)
{
    const QByteArray output = sanitizeSVG(document(GetParam().body), QStringLiteral("a.svg"));
    for (const QByteArray &text : GetParam().kept)
        EXPECT_TRUE(output.contains(text)) << text.constData() << " missing from " << output.constData();
    for (const QByteArray &text : GetParam().removed)
        EXPECT_FALSE(output.contains(text)) << text.constData() << " left in " << output.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeTest,
    ::testing::Values(
        SanitizeCase{"removed_elements_any_case_and_prefix",
                     R"x(<rect id="keep"/><script>alert(1)</script><SCRIPT>x</SCRIPT><foreignObject><p>html</p></foreignObject>)x"
                     R"x(<svg:iframe xmlns:svg="http://www.w3.org/2000/svg"/><audio/><video/><animate/><animateMotion/>)x"
                     R"x(<AnimateTransform/><set attributeName="x"/>)x",
                     {"keep"},
                     {"script", "SCRIPT", "alert", "foreignObject", "html", "iframe", "audio", "video", "animate",
                      "Animate", "<set"}},
        SanitizeCase{"event_attributes",
                     R"x(<rect onload="a()" onclick="b()" ONMOUSEOVER="c()" only="x" fill="red"/>)x",
                     {"fill=\"red\""},
                     {"onload", "onclick", "ONMOUSEOVER", "only"}},
        SanitizeCase{"references",
                     R"x(<use xlink:href="#shape"/><use href="#other"/><image xlink:href="http://example.com/a.png"/>)x"
                     R"x(<image href="file:///etc/passwd"/><image href="data:image/svg+xml;base64,PHN2Zz4="/>)x"
                     R"x(<image href="other.svg"/><a href="javascript:alert(1)"/>)x",
                     {"xlink:href=\"#shape\"", "href=\"#other\""},
                     {"example.com", "passwd", "svg+xml", "other.svg", "javascript"}},
        SanitizeCase{"styles",
                     R"x(<style>@import url(http://example.com/a.css);</style><style>.a{fill:url(&quot;#grad&quot;)}</style>)x"
                     R"x(<style>.b{font-family:"\66oo"}</style><rect fill="url(#g)"/><rect style="fill:url('#h')"/>)x"
                     R"x(<rect fill="url(http://example.com/x)"/><text font-family="\66 oo"/>)x",
                     {"#grad", "url(#g)", "url('#h')"},
                     {"@import", "\\66", "example.com"}},
        SanitizeCase{"processing_instructions_and_doctype",
                     R"x(<?xml-stylesheet href="http://example.com/a.css"?><rect id="r"/><!-- note -->)x",
                     {"id=\"r\"", "<!-- note -->"},
                     {"xml-stylesheet", "example.com"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SvgReaderTest, EmbeddedImagesMustBeWithinThePixelLimits)
{
    const QByteArray small = pngDataUrl(3, 2);
    const QByteArray output = sanitizeSVG(
        document("<image id=\"small\" href=\"" + small + "\"/><image id=\"huge\" href=\"" + hugePngDataUrl()
                 + "\"/><image id=\"broken\" href=\"data:image/png;base64,AAAA\"/>"),
        QStringLiteral("a.svg"));
    EXPECT_TRUE(output.contains(small));
    EXPECT_TRUE(output.contains("id=\"huge\"/>")) << output.constData();
    EXPECT_TRUE(output.contains("id=\"broken\"/>")) << output.constData();
}

TEST(SvgReaderTest, DocumentTypeIsDroppedButEntitiesAreRefused)
{
    const QByteArray withDoctype = "<?xml version=\"1.0\"?><!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                                   "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">"
                                   + document("<rect/>");
    const QByteArray output = sanitizeSVG(withDoctype, QStringLiteral("a.svg"));
    EXPECT_FALSE(output.contains("DOCTYPE"));
    EXPECT_FALSE(output.contains("<?xml"));
    EXPECT_TRUE(output.startsWith("<svg"));

    const QByteArray entity = "<!DOCTYPE svg [<!entity x SYSTEM \"file:///etc/passwd\">]>" + document("<text>&x;</text>");
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG(entity, QStringLiteral("e.svg")); }),
              OpenImageError::cannotDecode(QStringLiteral("e.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG(document("<!-- <!ENTITY in a comment -->"), QStringLiteral("c.svg")); }),
              OpenImageError::cannotDecode(QStringLiteral("c.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG("<html/>", QStringLiteral("h.svg")); }),
              OpenImageError::cannotDecode(QStringLiteral("h.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG("\xff\xfe<svg/>", QStringLiteral("u.svg")); }),
              OpenImageError::cannotDecode(QStringLiteral("u.svg")));
    EXPECT_THROW(sanitizeSVG(document("<g>"), QStringLiteral("m.svg")), SvgParseError);
}

TEST(SvgReaderTest, DepthAndElementBudget)
{
    EXPECT_NO_THROW(sanitizeSVG(nested(127), QStringLiteral("a.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG(nested(128), QStringLiteral("a.svg")); }), OpenImageError::tooLarge());

    const auto flat = [](int children, const QByteArray &extra) {
        QByteArray body = extra;
        body.reserve(children * 5);
        for (int i = 0; i < children; ++i)
            body += "<g/>";
        return document(body);
    };
    EXPECT_NO_THROW(sanitizeSVG(flat(49'999, {}), QStringLiteral("a.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG(flat(50'000, {}), QStringLiteral("a.svg")); }), OpenImageError::tooLarge());
    // Removed elements and their content are not counted, however deep.
    QByteArray deepScript = "<script>";
    for (int i = 0; i < 300; ++i)
        deepScript += "<g>";
    for (int i = 0; i < 300; ++i)
        deepScript += "</g>";
    deepScript += "</script>";
    EXPECT_NO_THROW(sanitizeSVG(flat(49'999, deepScript), QStringLiteral("a.svg")));
}

class SvgFileTest : public ::testing::Test
{
protected:
    QUrl write(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(folder.filePath(name));
    }
    QTemporaryDir folder;
};

TEST_F(SvgFileTest, RasterisesAtTheRequestedSizes)
{
    const QUrl url = write(QStringLiteral("r.svg"),
                           R"x(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50" fill="#0000ff"/></svg>)x");
    EXPECT_EQ(svgIntrinsicSize(url), QSizeF(100, 50));
    const OpenedImage full = rasterizeSVG(url);
    EXPECT_EQ(full.image.size(), QSize(2048, 1024));
    EXPECT_EQ(full.url, url);
    EXPECT_EQ(full.imageCount, 1);
    EXPECT_EQ(full.image.pixelColor(1000, 500), QColor(Qt::blue));
    EXPECT_EQ(rasterizeSVG(url, 300).image.size(), QSize(300, 150));
    EXPECT_EQ(rasterizeSVG(url, 10000).image.size(), QSize(4096, 2048));
    EXPECT_EQ(rasterizeSVG(url, std::nullopt, PixelSize{64, 64}).image.size(), QSize(64, 64));

    const QUrl line = write(QStringLiteral("line.svg"), R"x(<svg xmlns="http://www.w3.org/2000/svg" width="40000" height="1"/>)x");
    EXPECT_EQ(thrownOpenImageError([&] { rasterizeSVG(line); }), OpenImageError::tooLarge());
}

TEST_F(SvgFileTest, FileLevelFailures)
{
    EXPECT_EQ(thrownOpenImageError([&] { readSanitizedSVG(write(QStringLiteral("empty.svg"), {})); }), OpenImageError::tooLarge());
    EXPECT_EQ(thrownOpenImageError([&] { readSanitizedSVG(write(QStringLiteral("big.svg"), QByteArray(maximumFileBytes + 1, ' '))); }),
              OpenImageError::tooLarge());
    EXPECT_THROW(readSanitizedSVG(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.svg")))), LocalizedError);
    EXPECT_EQ(thrownOpenImageError([&] { readSanitizedSVG(QUrl(QStringLiteral("https://example.com/a.svg"))); }),
              OpenImageError::localFilesOnly());
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(readSanitizedSVG(write(QStringLiteral("ok.svg"), document({})), token), CancelledError);
}

struct StyleCase
{
    const char *name;
    const char *text;
    bool unsafe;
};

class UnsafeStyleTest : public ::testing::TestWithParam<StyleCase>
{
};

TEST_P(UnsafeStyleTest, Classifies)
{
    EXPECT_EQ(isUnsafeSVGStyle(QString::fromUtf8(GetParam().text)), GetParam().unsafe);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeStyleTest,
                         ::testing::Values(StyleCase{"plain", "fill: red", false},
                                           StyleCase{"fragment", "fill:url(#a)", false},
                                           StyleCase{"quoted_fragments", "a{fill:url( \"#a\" )} b{fill:url('#b')}", false},
                                           StyleCase{"remote", "fill:url(http://x/y)", true},
                                           StyleCase{"one_of_two_remote", "fill:url(#a); stroke:URL(x.svg#b)", true},
                                           StyleCase{"import", "@IMPORT 'a.css'", true},
                                           StyleCase{"backslash", "font-family: \\66oo", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
