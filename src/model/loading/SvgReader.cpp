/*
 * Turns an SVG file into filtered XML, a declared size or a bitmap. readSanitizedSVG reads the
 * bytes under a size cap, sanitizeSVG decodes and parses them and hands the events to a Sanitizer,
 * which writes what it keeps to an output array, and loadDocument gives that array, not the file,
 * to the rasterizer. Both svgIntrinsicSize and rasterizeSVG start from loadDocument, so neither
 * measures or draws unfiltered markup. Failures leave as exceptions, and a throw midway discards
 * the partly written output.
 */
#include "model/loading/SvgReader.h"

#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "model/values/PixelLimits.h"
#include "platform/FileSystem.h"
#include "platform/SvgRasterizer.h"
#include "platform/Vips.h"

#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <vector>

namespace SvgReader {

namespace {

// Entries must be in lower case: process looks up the lowered local name, so svg:Script matches
// script, while an entry with capitals would match nothing.
const QStringList &removedElements()
{
    static const QStringList names = {
        QStringLiteral("script"),  QStringLiteral("foreignobject"),  QStringLiteral("iframe"),
        QStringLiteral("audio"),   QStringLiteral("video"),          QStringLiteral("animate"),
        QStringLiteral("animatemotion"), QStringLiteral("animatetransform"), QStringLiteral("set"),
    };
    return names;
}

// The data URLs an href may hold, with the libvips loader of each type.
struct PermittedDataUrl
{
    QLatin1String prefix;
    const char *loader;
};

// Expects a value already in lower case. The prefix must match up to the comma, so a URL with a
// further parameter before base64 gets null.
const PermittedDataUrl *permittedDataUrl(const QString &lowerValue)
{
    static const PermittedDataUrl urls[] = {
        {QLatin1String("data:image/png;base64,"), "VipsForeignLoadPngBuffer"},
        {QLatin1String("data:image/jpeg;base64,"), "VipsForeignLoadJpegBuffer"},
        {QLatin1String("data:image/webp;base64,"), "VipsForeignLoadWebpBuffer"},
    };
    for (const PermittedDataUrl &url : urls)
        if (lowerValue.startsWith(url.prefix))
            return &url;
    return nullptr;
}

// An embedded image may stay only when the reader of its declared type reads
// its header and its size is within the full-resolution limits, so that
// rasterising never decodes a bitmap beyond them. Only the header is read.
bool embeddedImageIsAcceptable(const QString &value, const PermittedDataUrl &type)
{
    // The prefix was matched on a lowered copy, but the payload is cut from the original value
    // because base64 is case-sensitive.
    const QByteArray data = QByteArray::fromBase64(QStringView(value).mid(type.prefix.size()).toLatin1());
    if (data.isEmpty() || !Vips::start())
        return false;
    const char *loader = vips_foreign_find_load_buffer(data.constData(), size_t(data.size()));
    // libvips picks the loader from the bytes themselves, so a JPEG declared as PNG yields another
    // class name and is refused.
    if (!loader || qstrcmp(loader, type.loader) != 0) {
        Vips::takeError();
        return false;
    }
    try {
        const vips::VImage header = vips::VImage::new_from_buffer(
            data.constData(), size_t(data.size()), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return PixelLimits::allowsFullResolution(header.width(), header.height());
    } catch (const vips::VError &) {
        Vips::takeError();
        return false;
    }
}

// One parsing event, kept while a style element is collected.
struct Event
{
    QXmlStreamReader::TokenType type = QXmlStreamReader::NoToken;
    QString localName;
    QString qualifiedName;
    QXmlStreamAttributes attributes;
    QXmlStreamNamespaceDeclarations namespaces;
    QString text;
    bool cdata = false;
};

// The element and attribute filter, fed with parsing events in document
// order and writing the cleaned root element.
class Sanitizer
{
public:
    Sanitizer(QByteArray *output, QString name) : m_writer(output), m_name(std::move(name)) {}

    void handle(Event &&event)
    {
        if (m_collecting) {
            if (event.type == QXmlStreamReader::StartElement) {
                ++m_collectLevel;
                // The count includes the style itself: with a budget of 3 left, the style and
                // three nested elements are held and a fourth nested one throws. This bounds the
                // memory used before the replay charges elements to the budget.
                if (++m_collectedElements > m_budget + 1)
                    throw OpenImageError::tooLarge();
            } else if (event.type == QXmlStreamReader::EndElement) {
                --m_collectLevel;
            }
            // The closing event is stored before the level is tested, so the replay gets a
            // balanced run of start and end events.
            m_collected.push_back(std::move(event));
            if (m_collectLevel == 0)
                finishStyle();
            return;
        }
        process(event);
    }

    bool sawRoot() const { return m_sawRoot; }

private:
    void process(const Event &event)
    {
        // Nested elements raise the level so that only the removed element's own end tag brings it
        // back to 0. For a script holding one g the level runs 1, 2, 1, 0, and none of these end
        // tags reaches writeEndElement.
        if (m_skipLevel > 0) {
            if (event.type == QXmlStreamReader::StartElement)
                ++m_skipLevel;
            else if (event.type == QXmlStreamReader::EndElement)
                --m_skipLevel;
            return;
        }
        switch (event.type) {
        case QXmlStreamReader::StartElement: {
            const QString name = event.localName.toLower();
            if (!m_sawRoot) {
                if (name != QLatin1String("svg"))
                    throw OpenImageError::cannotDecode(m_name);
                m_sawRoot = true;
            } else if (m_depth < 0) {
                return; // after the root: the parser reports the error
            } else if (removedElements().contains(name)) {
                m_skipLevel = 1;
                return;
            } else if (name == QLatin1String("style") && !m_replaying) {
                // A style is held back whole because the verdict needs all its text, which may
                // arrive in pieces. The branch is off during the replay; otherwise the style would
                // be held back again instead of written.
                m_collecting = true;
                m_collectLevel = 1;
                m_collectedElements = 1;
                m_collected.clear();
                m_collected.push_back(event);
                return;
            }
            // Removed elements never get here and cost neither depth nor budget. The root has
            // depth 0, so 128 nested levels pass and the 129th throws; the 50,000th kept element
            // passes and the next one throws.
            ++m_depth;
            if (m_depth > depthLimit || --m_budget < 0)
                throw OpenImageError::tooLarge();
            writeStart(event);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (m_depth >= 0) {
                // Closes the innermost open element without knowing its name, which is right only
                // while every kept start is written and every removed element's end is swallowed
                // above. After the root closes the depth is -1, and later text and comments are
                // dropped.
                m_writer.writeEndElement();
                --m_depth;
            }
            break;
        case QXmlStreamReader::Characters:
            if (m_depth >= 0) {
                if (event.cdata)
                    m_writer.writeCDATA(event.text);
                else
                    m_writer.writeCharacters(event.text);
            }
            break;
        case QXmlStreamReader::Comment:
            if (m_depth >= 0)
                m_writer.writeComment(event.text);
            break;
        default:
            // Processing instructions, the document type declaration and
            // entity references are dropped.
            break;
        }
    }

    void finishStyle()
    {
        m_collecting = false;
        QString text;
        // The pieces are joined before the check, so ur, a comment and then l(a.png) are judged as
        // url(a.png).
        for (const Event &event : m_collected)
            if (event.type == QXmlStreamReader::Characters)
                text += event.text;
        std::vector<Event> events;
        events.swap(m_collected);
        // Returning here drops the style with its tags and content; nothing of it has been written
        // or charged to the budget yet.
        if (isUnsafeSVGStyle(text))
            return;
        // Every style nested inside was part of the text just checked.
        m_replaying = true;
        // Replaying through process applies the element, attribute, depth and budget rules to the
        // style's content as well.
        for (const Event &event : events)
            process(event);
        m_replaying = false;
    }

    void writeStart(const Event &event)
    {
        m_writer.writeStartElement(event.qualifiedName);
        // With namespace processing on, the reader reports xmlns declarations apart from the
        // attributes. They are written back by hand because qualified names are copied as they
        // stand, and a prefix such as xlink would otherwise be undeclared.
        for (const QXmlStreamNamespaceDeclaration &declaration : event.namespaces) {
            const QString prefix = declaration.prefix().toString();
            m_writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                    declaration.namespaceUri().toString());
        }
        for (const QXmlStreamAttribute &attribute : event.attributes) {
            // The name comes without its prefix, so xlink:href and href meet the same test. The
            // trimmed value serves the checks only; the original is what gets written.
            const QString name = attribute.name().toString().toLower();
            const QString value = attribute.value().trimmed().toString();
            if (name.startsWith(QLatin1String("on")))
                continue;
            if (name == QLatin1String("href")) {
                const QString lower = value.toLower();
                const PermittedDataUrl *dataUrl = permittedDataUrl(lower);
                // With #a the attribute stays, with a.png it is dropped. The element itself is
                // kept either way.
                if (!(value.startsWith(QLatin1Char('#')) || dataUrl) || isUnsafeSVGStyle(value))
                    continue;
                if (dataUrl && !embeddedImageIsAcceptable(value, *dataUrl))
                    continue;
            } else if (isUnsafeSVGStyle(value)) {
                continue;
            }
            m_writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
        }
    }

    QXmlStreamWriter m_writer;
    QString m_name;
    bool m_sawRoot = false;
    int m_depth = -1; // depth of the innermost open element kept; the root is 0
    int m_budget = elementBudget;
    int m_skipLevel = 0;
    bool m_collecting = false;
    bool m_replaying = false;
    int m_collectLevel = 0;
    int m_collectedElements = 0;
    std::vector<Event> m_collected;
};

// The document's bytes as UTF-8 text. Bytes that are not UTF-8 are refused,
// and so are NUL characters, which no XML document holds and which UTF-16 or
// UTF-32 text without a byte-order mark becomes when read as UTF-8.
QString utf8Text(const QByteArray &document, const QString &name)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of holding it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(document);
    if (decoder.hasError() || text.contains(QChar(0)))
        throw OpenImageError::cannotDecode(name);
    return text;
}

// A document may name its encoding only when that encoding reads its bytes as
// the same text as UTF-8 does (ASCII text declared as Latin-1, say); unknown
// encodings and ones that would read other text are refused.
void checkDeclaredEncoding(QStringView encoding, const QByteArray &document, const QString &text, const QString &name)
{
    const QByteArray encodingName = encoding.toLatin1();
    if (encoding.isEmpty() || QStringConverter::encodingForName(encodingName.constData()) == QStringConverter::Utf8)
        return;
    QStringDecoder declared(encodingName.constData(), QStringDecoder::Flag::Stateless);
    if (!declared.isValid())
        throw OpenImageError::cannotDecode(name);
    // The bytes C3 A9 are one character in UTF-8 but two in Latin-1, so a document that holds them
    // and declares Latin-1 is refused.
    const QString declaredText = declared.decode(document);
    if (declared.hasError() || declaredText != text)
        throw OpenImageError::cannotDecode(name);
}

QString fileName(const QUrl &url)
{
    return url.fileName();
}

// The finite test must stay: NaN makes every comparison false and would pass the range tests.
// rasterizeSVG relies on the sides being positive when it divides by the longer one.
void checkIntrinsicSize(const QSizeF &size)
{
    constexpr double maximumSide = 2147483647.0;
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 || size.height() <= 0
        || size.width() > maximumSide || size.height() > maximumSide)
        throw OpenImageError::tooLarge();
}

struct LoadedDocument
{
    SvgRasterizer rasterizer;
    QSizeF size;
};

LoadedDocument loadDocument(const QUrl &url, const CancellationToken &token)
{
    const QByteArray sanitized = readSanitizedSVG(url, token);
    std::optional<SvgRasterizer> rasterizer = SvgRasterizer::load(sanitized);
    if (!rasterizer)
        throw OpenImageError::cannotDecode(fileName(url));
    // Taken before the rasterizer is moved into the result.
    const QSizeF size = rasterizer->intrinsicSize();
    checkIntrinsicSize(size);
    return LoadedDocument{std::move(*rasterizer), size};
}

} // namespace

bool isUnsafeSVGStyle(const QString &text)
{
    const QString lower = text.toLower();
    // A CSS escape can spell any letter, so url or @import could be written in a form these
    // searches miss. Any backslash therefore condemns the text instead of being decoded.
    if (lower.contains(QLatin1String("@import")) || lower.contains(QLatin1Char('\\')))
        return true;
    const QStringList pieces = lower.split(QLatin1String("url("));
    if (pieces.size() < 2)
        return false;
    // Piece 0 is the text before the first url( and needs no check. In fill:url('#a') piece 1
    // starts with # once the quote is skipped, so it passes; url(a.png) and a url( with nothing
    // after it do not.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        QString reference = pieces[i].trimmed();
        qsizetype start = 0;
        qsizetype end = reference.size();
        auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
        while (start < end && isQuote(reference[start]))
            ++start;
        while (end > start && isQuote(reference[end - 1]))
            --end;
        if (!QStringView(reference).mid(start, end - start).startsWith(QLatin1Char('#')))
            return true;
    }
    return false;
}

QByteArray sanitizeSVG(const QByteArray &document, const QString &name)
{
    // The entity check and the parser read this one text, whatever encoding
    // the document claims.
    const QString text = utf8Text(document, name);
    // A plain text search, so the word counts even inside a comment or a CDATA section.
    if (text.contains(QLatin1String("<!ENTITY"), Qt::CaseInsensitive))
        throw OpenImageError::cannotDecode(name);

    QByteArray output;
    Sanitizer sanitizer(&output, name);
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(true);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        // The parser's error is thrown after the loop, so a limit broken earlier in the document
        // is reported first.
        if (type == QXmlStreamReader::Invalid)
            break;
        if (type == QXmlStreamReader::StartDocument)
            checkDeclaredEncoding(reader.documentEncoding(), document, text, name);
        Event event;
        event.type = type;
        switch (type) {
        case QXmlStreamReader::StartElement:
            event.localName = reader.name().toString();
            event.qualifiedName = reader.qualifiedName().toString();
            event.attributes = reader.attributes();
            event.namespaces = reader.namespaceDeclarations();
            break;
        case QXmlStreamReader::Characters:
            event.text = reader.text().toString();
            event.cdata = reader.isCDATA();
            break;
        case QXmlStreamReader::Comment:
            event.text = reader.text().toString();
            break;
        case QXmlStreamReader::EndElement:
            break;
        default:
            // These tokens never reach the sanitizer, so the output has no XML declaration or
            // document type.
            continue;
        }
        sanitizer.handle(std::move(event));
    }
    if (reader.hasError())
        throw SvgParseError(reader.errorString());
    if (!sanitizer.sawRoot())
        throw OpenImageError::cannotDecode(name);
    return output;
}

QByteArray readSanitizedSVG(const QUrl &url, const CancellationToken &token)
{
    // The token is looked at only here; a later cancellation does not stop the parsing or drawing
    // below.
    token.throwIfCancelled();
    if (!url.isLocalFile())
        throw OpenImageError::localFilesOnly();
    const QString path = url.toLocalFile();
    const FileResult<FileStatus> status = FileSystem::status(path);
    if (!status)
        throw FileSystemError(status.error().code, path);
    if (!status->isRegularFile || status->size <= 0 || status->size > maximumFileBytes)
        throw OpenImageError::tooLarge();
    // The file may grow after the status call, so the read is given the limit again.
    const FileResult<QByteArray> bytes = FileSystem::readRegularFile(path, maximumFileBytes);
    if (!bytes) {
        if (bytes.error().code == EFBIG)
            throw OpenImageError::cannotDecode(fileName(url));
        throw FileSystemError(bytes.error().code, path);
    }
    return sanitizeSVG(*bytes, fileName(url));
}

QSizeF svgIntrinsicSize(const QUrl &url, const CancellationToken &token)
{
    // Costs a full read, filtering and load, though nothing is drawn.
    return loadDocument(url, token).size;
}

OpenedImage rasterizeSVG(const QUrl &url, std::optional<int> pixelSize, std::optional<PixelSize> size,
                         const CancellationToken &token)
{
    const LoadedDocument document = loadDocument(url, token);
    const double w = document.size.width();
    const double h = document.size.height();
    const double longer = std::max(w, h);
    qint64 width = 0;
    qint64 height = 0;
    if (size) {
        width = size->width;
        height = size->height;
    } else {
        // A 100 by 50 document gets side 2048 without a pixel size and becomes 2048 by 1024; with
        // pixel size 256 it becomes 256 by 128.
        const double side = pixelSize ? double(std::clamp(*pixelSize, 1, PixelLimits::maximumPreviewSide))
                                      : std::max(std::ceil(longer), double(fullSizeMinimum));
        const double scaledWidth = std::round(w * side / longer);
        const double scaledHeight = std::round(h * side / longer);
        if (scaledWidth > 1e12 || scaledHeight > 1e12)
            throw OpenImageError::tooLarge();
        // A very thin document can round to 0 on its short side, so each side is raised to at
        // least 1.
        width = std::max<qint64>(1, qint64(scaledWidth));
        height = std::max<qint64>(1, qint64(scaledHeight));
    }
    // Checked while the sides are still 64-bit, before they are narrowed to int and memory is
    // allocated. This also covers an explicit size, which skips the scaling above.
    if (!PixelLimits::allowsFullResolution(width, height))
        throw OpenImageError::tooLarge();
    QImage bitmap(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        throw OpenImageError::tooLarge();
    if (!document.rasterizer.render(bitmap))
        throw OpenImageError::cannotDecode(fileName(url));
    // Changes the channel order only; alpha stays premultiplied.
    bitmap.convertTo(QImage::Format_RGBA8888_Premultiplied);
    return OpenedImage{url, bitmap, 1, std::nullopt};
}

} // namespace SvgReader
