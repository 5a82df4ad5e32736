/*
 * Exercises the route of an SVG from raw bytes to a bitmap: the document is sanitised, its
 * declared size is read, and it is drawn at a bounded size. The first tests call sanitizeSVG on
 * byte arrays built by small helpers and search its output for text. The later ones write a
 * document to a temporary folder through a shared fixture and go in by URL. They compare pixels
 * with expected colours, or with a direct drawing of the unsanitised original. Failures are told
 * apart by error value, so the tests also fix which limit or check answers first.
 */
#include "model/loading/SvgReader.h"

#include "model/errors/OpenImageError.h"
#include "platform/SvgRasterizer.h"
#include "ImageLoaderTestSupport.h"

#include <vips/vips8>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

namespace {

using namespace SvgReader;

// The xlink prefix is declared here so that bodies may use xlink:href. Without the declaration the
// prefix would be unbound in the test documents.
const QByteArray svgOpen = R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="50">)x";

// The body is inserted as it stands, neither escaped nor balanced, which lets a test pass a lone
// opening tag to provoke a parse failure.
QByteArray document(const QByteArray &body)
{
    return svgOpen + body + "</svg>";
}

// The root counts too, so the deepest element lies at levels + 1.
QByteArray nested(int levels)
{
    QByteArray body;
    for (int i = 0; i < levels; ++i)
        body += "<g>";
    for (int i = 0; i < levels; ++i)
        body += "</g>";
    return document(body);
}

// A data URL of `type` holding a red width × height image that libvips
// writes with `suffix` (Qt here writes no WebP).
QByteArray vipsDataUrl(const char *type, const char *suffix, int width, int height)
{
    // The type label and the suffix are independent, so a caller can label GIF bytes as PNG.
    // libvips allocates the buffer and hands it over, so it has to be freed here.
    void *bytes = nullptr;
    size_t length = 0;
    // The black image only supplies the dimensions. The three constants turn its single band into
    // red, green and blue.
    vips::VImage::black(width, height)
        .new_from_image(std::vector<double>{255, 0, 0})
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_buffer(suffix, &bytes, &length);
    // This constructor copies the bytes, so the copy has to be made before the buffer is freed.
    const QByteArray data(static_cast<const char *>(bytes), qsizetype(length));
    g_free(bytes);
    return QByteArray("data:image/") + type + ";base64," + data.toBase64();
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
    // Everything up to the comma is the data URL prefix, which is not base64 and must be cut off
    // before decoding.
    QByteArray bytes = QByteArray::fromBase64(png.mid(png.indexOf(',') + 1));
    // Width and height sit at bytes 16…23; the checksum is not verified by a
    // header read.
    const char huge[8] = {0, 0, char(0xc3), 0x50, 0, 0, char(0xc3), 0x50}; // 50000 × 50000
    // A PNG begins with 8 signature bytes, then 4 bytes of chunk length and 4 of chunk type, which
    // puts the width at offset 16 and the height at 20. Both are big-endian: 0xc350 is 50000.
    // Replacing 8 bytes by 8 keeps all later offsets in place.
    bytes.replace(16, 8, QByteArray(huge, 8));
    return "data:image/png;base64," + bytes.toBase64();
}

// Both lists are plain substrings searched for in the whole output, so a removed text must not
// occur in the wrapper that document() adds, nor in a part of the body that is kept.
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

// Element names are matched without regard to case or namespace prefix, and the content goes with
// the element. Any attribute starting with "on" is dropped, even the made-up "only". A reference
// survives when it points to a fragment of the same document. In styles, a backslash is enough for
// removal, because CSS escapes can spell a word in another way. The text #grad is looked for
// without its quotes, so the result does not depend on how they are written back.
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
    const QByteArray webp = vipsDataUrl("webp", ".webp", 5, 4);
    // The upper-case type checks that the media type is matched without regard to case.
    const QByteArray jpeg = vipsDataUrl("JPEG", ".jpg", 5, 4);
    const QByteArray gifAsPng = vipsDataUrl("png", ".gif", 5, 4);
    const QByteArray output = sanitizeSVG(
        document("<image id=\"small\" href=\"" + small + "\"/><image id=\"webp\" href=\"" + webp
                 + "\"/><image id=\"jpeg\" xlink:href=\"" + jpeg + "\"/><image id=\"huge\" href=\""
                 + hugePngDataUrl() + "\"/><image id=\"broken\" href=\"data:image/png;base64,AAAA\"/>"
                 + "<image id=\"gif\" href=\"" + gifAsPng + "\"/>"),
        QStringLiteral("a.svg"));
    // The complete data URL is searched for, so an accepted image has to come through byte for
    // byte.
    EXPECT_TRUE(output.contains(small));
    EXPECT_TRUE(output.contains(webp)) << output.constData();
    EXPECT_TRUE(output.contains(jpeg)) << output.constData();
    // In the input the id is followed by an href. Finding the id directly before the closing slash
    // therefore shows that the reference was removed while the element itself stayed.
    EXPECT_TRUE(output.contains("id=\"huge\"/>")) << output.constData();
    EXPECT_TRUE(output.contains("id=\"broken\"/>")) << output.constData();
    // Only the declared type's own reader looks at the data.
    EXPECT_TRUE(output.contains("id=\"gif\"/>")) << output.constData();
}

// Each byte becomes one 16-bit unit with a zero high byte, which is right for ASCII text. No byte
// order mark is added, since the cases are about documents that lack one.
QByteArray utf16(const QByteArray &text, bool bigEndian)
{
    QByteArray bytes;
    for (const char c : text)
        bytes += bigEndian ? QByteArray(1, '\0') + c : QByteArray(1, c) + '\0';
    return bytes;
}

struct EncodingCase
{
    const char *name;
    QByteArray bytes;
    bool accepted;
};

class EncodingTest : public ::testing::TestWithParam<EncodingCase>
{
};

// The entity check and the parser read the same text: a document whose bytes
// the parser would read in another encoding than UTF-8 is refused.
TEST_P(EncodingTest, EntityCheckAndParserReadTheSameText)
{
    // The two checks inside run only when sanitizeSVG returns. If it throws, they are skipped and
    // the captured error decides the test, so a refused case passes through the comparison below
    // alone.
    const std::optional<OpenImageError> error = thrownOpenImageError([&] {
        const QByteArray output = sanitizeSVG(GetParam().bytes, QStringLiteral("e.svg"));
        EXPECT_FALSE(output.contains("INJECTED")) << output.constData();
        EXPECT_TRUE(output.contains("<rect")) << output.constData();
    });
    if (GetParam().accepted)
        EXPECT_EQ(error, std::nullopt);
    else
        EXPECT_EQ(error, OpenImageError::cannotDecode(QStringLiteral("e.svg")));
}

// A parser that honoured the declaration would put INJECTED into the text, which makes an expanded
// entity visible in the output. This constant has to stay below svgOpen, because document() reads
// that one while this is being initialised.
const QByteArray entityDocument = "<!DOCTYPE svg [<!ENTITY x \"INJECTED\">]>" + document("<rect/><text>&x;</text>");

// In the plain UTF-16 rows a zero byte between the letters hides the declaration from a search for
// its ASCII bytes, and the UTF-7 row hides its opening bracket in a shifted sequence. A declared
// encoding that contradicts the bytes is refused even without an entity. ISO-8859-1 passes here
// because ASCII text has the same bytes in it as in UTF-8, and a UTF-8 byte order mark is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingTest,
    ::testing::Values(
        EncodingCase{"utf16_little_endian_without_byte_order_mark", utf16(entityDocument, false), false},
        EncodingCase{"utf16_big_endian_without_byte_order_mark", utf16(entityDocument, true), false},
        EncodingCase{"utf16_declared_without_byte_order_mark",
                     utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + entityDocument, false), false},
        EncodingCase{"declared_utf7",
                     "<?xml version=\"1.0\" encoding=\"UTF-7\"?><!DOCTYPE svg [+ADw-!ENTITY x \"INJECTED\">]>"
                         + document("<rect/><text>&x;</text>"),
                     false},
        EncodingCase{"declared_utf16_in_utf8_bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + document("<rect/>"),
                     false},
        EncodingCase{"unknown_declared_encoding", "<?xml version=\"1.0\" encoding=\"x-unknown\"?>" + document("<rect/>"),
                     false},
        EncodingCase{"declared_latin1_ascii_text", "<?xml version='1.0' encoding='ISO-8859-1'?>" + document("<rect/>"),
                     true},
        EncodingCase{"declared_utf8_with_byte_order_mark",
                     "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"utf-8\"?>" + document("<rect/><text>\xc3\xa9</text>"),
                     true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SvgReaderTest, DocumentTypeIsDroppedButEntitiesAreRefused)
{
    const QByteArray withDoctype = "<?xml version=\"1.0\"?><!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                                   "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">"
                                   + document("<rect/>");
    // An external document type by itself is harmless to acceptance: it is left out of the output
    // along with the XML declaration, so the result begins at the root element.
    const QByteArray output = sanitizeSVG(withDoctype, QStringLiteral("a.svg"));
    EXPECT_FALSE(output.contains("DOCTYPE"));
    EXPECT_FALSE(output.contains("<?xml"));
    EXPECT_TRUE(output.startsWith("<svg"));

    // The keyword is found in lower case as well, and even inside a comment as in the next check:
    // the test is on the text of the document, not on parsed declarations.
    const QByteArray entity = "<!DOCTYPE svg [<!entity x SYSTEM \"file:///etc/passwd\">]>" + document("<text>&x;</text>");
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG(entity, QStringLiteral("e.svg")); }),
              OpenImageError::cannotDecode(QStringLiteral("e.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG(document("<!-- <!ENTITY in a comment -->"), QStringLiteral("c.svg")); }),
              OpenImageError::cannotDecode(QStringLiteral("c.svg")));
    // Well-formed XML with another root element, and below it bytes that are not UTF-8, give the
    // same decoding error as an entity.
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG("<html/>", QStringLiteral("h.svg")); }),
              OpenImageError::cannotDecode(QStringLiteral("h.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG("\xff\xfe<svg/>", QStringLiteral("u.svg")); }),
              OpenImageError::cannotDecode(QStringLiteral("u.svg")));
    // A document that is not well formed raises a different type, so callers of sanitizeSVG have
    // to expect both.
    EXPECT_THROW(sanitizeSVG(document("<g>"), QStringLiteral("m.svg")), SvgParseError);
}

TEST(SvgReaderTest, DepthAndElementBudget)
{
    // With the root, 127 groups reach depth 128, the deepest accepted. One more group makes 129
    // and is refused.
    EXPECT_NO_THROW(sanitizeSVG(nested(127), QStringLiteral("a.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG(nested(128), QStringLiteral("a.svg")); }), OpenImageError::tooLarge());

    // The extra markup goes in front of the counted children, so whatever it added to the count
    // would be felt by the children after it.
    const auto flat = [](int children, const QByteArray &extra) {
        QByteArray body = extra;
        // An empty group takes 4 bytes. Reserving 5 for each leaves spare room for the extra
        // markup and avoids repeated growth.
        body.reserve(children * 5);
        for (int i = 0; i < children; ++i)
            body += "<g/>";
        return document(body);
    };
    // The root is counted as well: 49,999 children make 50,000 elements, exactly the budget, and
    // 50,000 children exceed it by one.
    EXPECT_NO_THROW(sanitizeSVG(flat(49'999, {}), QStringLiteral("a.svg")));
    EXPECT_EQ(thrownOpenImageError([&] { sanitizeSVG(flat(50'000, {}), QStringLiteral("a.svg")); }), OpenImageError::tooLarge());
    // Removed elements and their content are not counted, however deep.
    QByteArray deepScript = "<script>";
    for (int i = 0; i < 300; ++i)
        deepScript += "<g>";
    for (int i = 0; i < 300; ++i)
        deepScript += "</g>";
    deepScript += "</script>";
    // The script would break both limits if it counted: it nests 300 groups, and the rest of the
    // document has already used up the element budget.
    EXPECT_NO_THROW(sanitizeSVG(flat(49'999, deepScript), QStringLiteral("a.svg")));
}

// Gives each test its own temporary folder, since googletest builds a new fixture object for every
// test and QTemporaryDir deletes the folder when it is destroyed.
class SvgFileTest : public ::testing::Test
{
protected:
    QUrl write(const QString &name, const QByteArray &bytes)
    {
        // The file is closed, and so flushed, when this object goes out of scope, which happens
        // before the caller can use the returned URL.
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
    // With no size requested, a small drawing is enlarged until its longest side is 2048: the
    // factor is 20.48, and 50 becomes 1024.
    EXPECT_EQ(full.image.size(), QSize(2048, 1024));
    EXPECT_EQ(full.url, url);
    EXPECT_EQ(full.imageCount, 1);
    EXPECT_EQ(full.image.pixelColor(1000, 500), QColor(Qt::blue));
    EXPECT_EQ(rasterizeSVG(url, 300).image.size(), QSize(300, 150));
    // A requested side is capped at 4096, and the ratio is kept. The third argument on the next
    // line works differently: it fixes both sides, so a 2:1 drawing fills a square bitmap.
    EXPECT_EQ(rasterizeSVG(url, 10000).image.size(), QSize(4096, 2048));
    EXPECT_EQ(rasterizeSVG(url, std::nullopt, PixelSize{64, 64}).image.size(), QSize(64, 64));

    // The side is refused here instead of being scaled down, although the drawing is only one unit
    // high.
    const QUrl line = write(QStringLiteral("line.svg"), R"x(<svg xmlns="http://www.w3.org/2000/svg" width="40000" height="1"/>)x");
    EXPECT_EQ(thrownOpenImageError([&] { rasterizeSVG(line); }), OpenImageError::tooLarge());
}

TEST_F(SvgFileTest, FileLevelFailures)
{
    // An empty file gives the same error as one that is a byte over the limit, so tooLarge really
    // means a length outside the accepted range. The oversized file holds only blanks, which are
    // no SVG, yet the size is what gets reported.
    EXPECT_EQ(thrownOpenImageError([&] { readSanitizedSVG(write(QStringLiteral("empty.svg"), {})); }), OpenImageError::tooLarge());
    EXPECT_EQ(thrownOpenImageError([&] { readSanitizedSVG(write(QStringLiteral("big.svg"), QByteArray(maximumFileBytes + 1, ' '))); }),
              OpenImageError::tooLarge());
    EXPECT_THROW(readSanitizedSVG(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.svg")))), LocalizedError);
    EXPECT_EQ(thrownOpenImageError([&] { readSanitizedSVG(QUrl(QStringLiteral("https://example.com/a.svg"))); }),
              OpenImageError::localFilesOnly());
    // The token is cancelled before the call and the document itself is acceptable, so the
    // cancellation is the only thing that can stop the read.
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(readSanitizedSVG(write(QStringLiteral("ok.svg"), document({})), token), CancelledError);
}

// The attributes are spliced into the root tag. Empty braces for the intrinsic size give a default
// QSizeF, whose sides are -1, so isEmpty() recognises it. The bitmap size is not looked at in that
// case.
struct SizeCase
{
    const char *name;
    const char *attributes;
    std::optional<int> pixelSize;
    QSizeF intrinsic; // empty when the document is refused as too large
    QSize bitmap;
};

// The parameter interface is added separately because SvgFileTest already derives from Test.
// TestWithParam would bring in that base a second time.
class SvgSizeTest : public SvgFileTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(SvgSizeTest, FollowsTheDeclaredSize)
{
    const QUrl url = write(QStringLiteral("s.svg"), QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" ")
                                                          + GetParam().attributes + "/>");
    // Both entry points have to refuse the document, so a size that cannot be represented is
    // caught before any drawing.
    if (GetParam().intrinsic.isEmpty()) {
        EXPECT_EQ(thrownOpenImageError([&] { svgIntrinsicSize(url); }), OpenImageError::tooLarge());
        EXPECT_EQ(thrownOpenImageError([&] { rasterizeSVG(url, GetParam().pixelSize); }), OpenImageError::tooLarge());
        return;
    }
    EXPECT_EQ(svgIntrinsicSize(url), GetParam().intrinsic);
    EXPECT_EQ(rasterizeSVG(url, GetParam().pixelSize).image.size(), GetParam().bitmap);
}

// Sides are scaled before they are rounded: 1.5 × 10 is 15, where rounding first would give 20.
// When the document's own size is used, the longest side is rounded up, 3000.25 to 3001. The
// shorter side rounds halves away from zero, so 5 × 4 / 8 = 2.5 becomes 3. A side that would round
// to nothing is kept at 1, as in the widest row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgSizeTest,
    ::testing::Values(
        SizeCase{"fractional_side_scaled", R"x(width="10" height="1.5")x", 100, {10, 1.5}, {100, 15}},
        SizeCase{"fractional_longest_side_rounded_up", R"x(width="3000.25" height="10")x", std::nullopt, {3000.25, 10},
                 {3001, 10}},
        SizeCase{"halves_away_from_zero", R"x(width="8px" height="5px")x", 4, {8, 5}, {4, 3}},
        // Lengths are read in single precision: the largest side below 2^31.
        SizeCase{"largest_side_in_range", R"x(width="2147483520" height="1")x", 100, {2147483520, 1}, {100, 1}},
        SizeCase{"side_above_integer_range", R"x(width="2147483648" height="1")x", 100, {}, {}},
        SizeCase{"side_far_above_integer_range", R"x(width="10" height="1e10")x", 100, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// One pixel of a rendering: its straight RGBA colour within `tolerance` on
// each component (colour not compared where the pixel should be clear).
struct Probe
{
    int x;
    int y;
    QColor colour;
    // The tolerance also applies to alpha, so with the default a pixel expected to be clear may
    // still have an alpha of up to 8.
    int tolerance = 8;
};

struct RenderCase
{
    const char *name;
    QByteArray body; // inside a 100 × 100 document, drawn at 100 × 100
    std::vector<Probe> probes;
};

class SvgRenderTest : public SvgFileTest, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P(SvgRenderTest, DrawsTheFeature)
{
    const QUrl url = write(QStringLiteral("r.svg"),
                           R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100">)x"
                               + GetParam().body + "</svg>");
    // Straight alpha keeps colour and coverage apart: red at half coverage has a red component of
    // 255 with alpha 128.
    const QImage image = rasterizeSVG(url, 100).image.convertToFormat(QImage::Format_RGBA8888);
    // Stops the test on a wrong size, since the probes are fixed coordinates that might lie
    // outside the image.
    ASSERT_EQ(image.size(), QSize(100, 100));
    for (const Probe &probe : GetParam().probes) {
        const QColor actual = image.pixelColor(probe.x, probe.y);
        const auto near = [&](int a, int b) { return std::abs(a - b) <= probe.tolerance; };
        const bool matches = near(actual.alpha(), probe.colour.alpha())
                             && (probe.colour.alpha() == 0
                                 || (near(actual.red(), probe.colour.red()) && near(actual.green(), probe.colour.green())
                                     && near(actual.blue(), probe.colour.blue())));
        EXPECT_TRUE(matches) << "at " << probe.x << "," << probe.y << ": " << qPrintable(actual.name(QColor::HexArgb))
                             << ", expected " << qPrintable(probe.colour.name(QColor::HexArgb)) << " ± "
                             << probe.tolerance;
    }
}

const QColor clear(0, 0, 0, 0);

// Probes sit where a missing feature would change the colour. The clip circle has no centre given,
// so it lies at the origin: (45, 5) is about 45 away and inside radius 50, (60, 60) about 85 away
// and outside. Pattern tiles repeat every 20, so 85 and 65 both fall on 5, inside the green
// square, and 75 falls on 15, outside it. A quarter turn makes the gradient run downwards, so x =
// 10 and x = 90 agree. The gap at x = 32 shows that the images do not spread.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgRenderTest,
    ::testing::Values(
        RenderCase{"gaussian_blur_softens_an_edge",
                   R"x(<filter id="b"><feGaussianBlur stdDeviation="4"/></filter>)x"
                   R"x(<rect width="50" height="100" fill="#000" filter="url(#b)"/>)x",
                   {{20, 50, QColor(0, 0, 0)}, {50, 50, QColor(0, 0, 0, 128), 45}, {85, 50, clear}}},
        RenderCase{"grey_mask_halves_a_fill",
                   R"x(<mask id="m"><rect width="50" height="100" fill="#fff"/><rect x="50" width="50" height="100" fill="#808080"/></mask>)x"
                   R"x(<rect width="100" height="100" fill="#f00" mask="url(#m)"/>)x",
                   {{25, 50, QColor(255, 0, 0)}, {75, 50, QColor(255, 0, 0, 128), 10}}},
        RenderCase{"clip_path_cuts_a_fill",
                   R"x(<clipPath id="c"><circle r="50"/></clipPath><rect width="100" height="100" fill="#00f" clip-path="url(#c)"/>)x",
                   {{10, 10, QColor(0, 0, 255)}, {45, 5, QColor(0, 0, 255)}, {60, 60, clear}, {95, 5, clear}}},
        RenderCase{"pattern_repeats",
                   R"x(<pattern id="p" width="20" height="20" patternUnits="userSpaceOnUse"><rect width="10" height="10" fill="#0f0"/></pattern>)x"
                   R"x(<rect width="100" height="100" fill="url(#p)"/>)x",
                   {{5, 5, QColor(0, 255, 0)}, {15, 15, clear}, {25, 25, QColor(0, 255, 0)}, {85, 65, QColor(0, 255, 0)},
                    {75, 75, clear}}},
        RenderCase{"style_class_rule_colours_a_shape",
                   R"x(<style>.c { fill: #0000ff }</style><rect class="c" width="100" height="100" fill="#ff0000"/>)x",
                   {{50, 50, QColor(0, 0, 255)}}},
        RenderCase{"gradient_transform_turns_a_gradient",
                   R"x(<linearGradient id="g" x2="1" gradientTransform="rotate(90 0.5 0.5)">)x"
                   R"x(<stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/></linearGradient>)x"
                   R"x(<rect width="100" height="100" fill="url(#g)"/>)x",
                   {{50, 1, QColor(252, 0, 3)}, {50, 98, QColor(3, 0, 252)}, {10, 50, QColor(127, 0, 128)},
                    {90, 50, QColor(127, 0, 128)}}},
        RenderCase{"embedded_png_jpeg_and_webp_images",
                   "<image width=\"30\" height=\"100\" preserveAspectRatio=\"none\" href=\"" + vipsDataUrl("png", ".png", 4, 4)
                       + "\"/><image x=\"35\" width=\"30\" height=\"100\" preserveAspectRatio=\"none\" href=\""
                       + vipsDataUrl("jpeg", ".jpg", 4, 4)
                       + "\"/><image x=\"70\" width=\"30\" height=\"100\" preserveAspectRatio=\"none\" href=\""
                       + vipsDataUrl("webp", ".webp[lossless]", 4, 4) + "\"/>",
                   {{15, 50, QColor(255, 0, 0)}, {50, 50, QColor(255, 0, 0)}, {85, 50, QColor(255, 0, 0)}, {32, 50, clear}}}),
    [](const auto &info) { return std::string(info.param.name); });

struct NoiseCase
{
    const char *name;
    QByteArray body; // inside a 100 × 100 document
    bool grey;       // desaturated: every pixel has R = G = B
};

class SvgNoiseTest : public SvgFileTest, public ::testing::WithParamInterface<NoiseCase>
{
};

// Filter noise comes out of the sanitiser and the rasteriser exactly as
// librsvg draws the original document: no filter attribute or style is lost
// and no channel moves on the way into the bitmap.
TEST_P(SvgNoiseTest, DrawsAsLibrsvgDrawsTheOriginal)
{
    const QByteArray original = R"x(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)x"
                                + GetParam().body + "</svg>";
    const QImage image = rasterizeSVG(write(QStringLiteral("n.svg"), original), 100).image;
    // The loop below reads raw bytes, so the layout has to be settled before the comparison means
    // anything.
    ASSERT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);

    // This drawing bypasses sanitizeSVG and is made from the original bytes, which makes it the
    // reference for whatever the other route may have lost.
    const std::optional<SvgRasterizer> direct = SvgRasterizer::load(original);
    ASSERT_TRUE(direct);
    QImage expected(100, 100, QImage::Format_ARGB32_Premultiplied);
    ASSERT_TRUE(direct->render(expected));
    // The reference is drawn in another layout and converted to the red, green, blue, alpha byte
    // order of the tested image. Both layouts are premultiplied, so the conversion only moves
    // channels and causes no rounding.
    expected.convertTo(QImage::Format_RGBA8888_Premultiplied);
    ASSERT_EQ(image.size(), expected.size());

    // The extremes start at the opposite ends, so the first pixel replaces both. The spread is the
    // largest gap between colour channels found within a single pixel.
    int mismatches = 0;
    int spread = 0;
    int lowestAlpha = 255;
    int highestAlpha = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *pixel = image.constScanLine(y);
        const uchar *wanted = expected.constScanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4, wanted += 4) {
            // Four bytes make up one pixel, so this counts differing pixels, not differing
            // channels.
            mismatches += std::memcmp(pixel, wanted, 4) != 0;
            spread = std::max(spread, std::max({pixel[0], pixel[1], pixel[2]}) - std::min({pixel[0], pixel[1], pixel[2]}));
            lowestAlpha = std::min<int>(lowestAlpha, pixel[3]);
            highestAlpha = std::max<int>(highestAlpha, pixel[3]);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Two blank drawings would match perfectly, so equality alone proves little. On a blank image
    // both extremes are 0, and 0 + 16 is not below 0, so the check fails.
    EXPECT_LT(lowestAlpha + 16, highestAlpha) << "the noise is missing";
    if (GetParam().grey)
        EXPECT_EQ(spread, 0);
    else
        EXPECT_GT(spread, 32);
}

// In the matrix row the three colour lines are identical, which forces red, green and blue to the
// same value, while the last line passes alpha through. There the filter is attached only through
// a style class, so losing the style would lose the noise. The last row has no desaturation and
// must stay coloured, which keeps a drawing that turns everything grey from passing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgNoiseTest,
    ::testing::Values(
        NoiseCase{"negative_fractional_seed_desaturated",
                  R"x(<filter id="f"><feTurbulence type="fractalNoise" baseFrequency="0.05" numOctaves="2" seed="-3.7"/>)x"
                  R"x(<feColorMatrix type="saturate" values="0"/></filter><rect width="100" height="100" filter="url(#f)"/>)x",
                  true},
        NoiseCase{"styled_stitched_noise_desaturated_by_a_matrix",
                  R"x(<style>filter { color-interpolation-filters: sRGB } .n { filter: url('#f') }</style>)x"
                  R"x(<filter id="f"><feTurbulence baseFrequency=".05 .08" numOctaves="3" seed="0.5" stitchTiles="stitch" result="t"/>)x"
                  R"x(<feColorMatrix in="t" type="matrix" values=".3 .3 .3 0 0 .3 .3 .3 0 0 .3 .3 .3 0 0 0 0 0 1 0"/></filter>)x"
                  R"x(<rect class="n" width="100" height="100"/>)x",
                  true},
        NoiseCase{"noise_alone_stays_coloured",
                  R"x(<filter id="f"><feTurbulence type="fractalNoise" baseFrequency="0.05" numOctaves="2" seed="-1.5"/></filter>)x"
                  R"x(<rect width="100" height="100" filter="url(#f)"/>)x",
                  false}),
    [](const auto &info) { return std::string(info.param.name); });

// A document that refers to outside files draws without any of them being
// opened: the reference is a FIFO, whose opening would block.
TEST_F(SvgFileTest, OutsideFilesAreNeverOpened)
{
    // The path is needed as encoded bytes for mkfifo, and the next lines turn those bytes back
    // into a percent-encoded file URL for the document.
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("outside")));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    const QByteArray fileUrl = QUrl::fromLocalFile(QString::fromLocal8Bit(fifo)).toEncoded();
    // The same FIFO is named through a stylesheet instruction, an import, style rules, images, a
    // use element and a filter image, by relative name, by absolute path or by file URL. The last
    // rectangle refers to nothing outside and shows that the rest of the document is still drawn.
    const QUrl url = write(
        QStringLiteral("refs.svg"),
        "<?xml-stylesheet href=\"" + fileUrl + "\"?>"
        R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100">)x"
        "<style>@import url(\"" + fileUrl + "\");</style><style>.r { fill: url(outside#g) }</style>"
        "<image width=\"100\" height=\"100\" href=\"outside\"/><image width=\"100\" height=\"100\" xlink:href=\"" + fileUrl
        + "\"/><image width=\"100\" height=\"100\" href=\"" + fifo + "\"/>"
        "<use href=\"outside#shape\"/><rect class=\"r\" width=\"10\" height=\"10\"/>"
        "<rect x=\"20\" width=\"10\" height=\"10\" style=\"fill: url('" + fileUrl + "#g')\"/>"
        "<filter id=\"f\"><feImage href=\"outside\"/></filter><rect x=\"40\" width=\"10\" height=\"10\" filter=\"url(#f)\"/>"
        "<rect x=\"50\" y=\"50\" width=\"50\" height=\"50\" fill=\"#00f\"/></svg>");

    // Runs on its own thread so that a blocked open cannot hang the test at once. The URL is
    // captured by copy, so the task does not depend on this function's variable.
    std::future<QImage> drawing = std::async(std::launch::async, [url] { return rasterizeSVG(url, 100).image; });
    if (drawing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Something opened the FIFO: give it a writer so the drawing ends.
        const int writer = open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when nobody is reading the FIFO, so the descriptor
        // may be negative. When it succeeds, closing it gives the blocked reader an end of file.
        // That matters because the destructor of a future from std::async waits for its task, so
        // leaving this function would hang otherwise.
        if (writer >= 0)
            close(writer);
        FAIL() << "an outside file was opened";
    }
    // Passes on any exception thrown by the drawing thread, which then fails the test.
    const QImage image = drawing.get();
    EXPECT_EQ(image.pixelColor(75, 75), QColor(0, 0, 255));
    // This point lies under the full-size images and under none of the rectangles, so a clear
    // pixel here shows that no outside image contributed anything.
    EXPECT_EQ(image.pixelColor(25, 75).alpha(), 0);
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

// A single outside reference condemns the whole text, whatever else it holds. Having a fragment is
// not enough: x.svg#b names another file, while #a stays within the document. Letter case, quotes
// and blanks inside the brackets make no difference.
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
