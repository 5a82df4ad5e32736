#include "model/loading/SvgReader.h"

#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "model/values/PixelLimits.h"
#include "platform/FileSystem.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <vector>

namespace SvgReader {

namespace {

const QStringList &removedElements()
{
    static const QStringList names = {
        QStringLiteral("script"),  QStringLiteral("foreignobject"),  QStringLiteral("iframe"),
        QStringLiteral("audio"),   QStringLiteral("video"),          QStringLiteral("animate"),
        QStringLiteral("animatemotion"), QStringLiteral("animatetransform"), QStringLiteral("set"),
    };
    return names;
}

const QStringList &permittedDataPrefixes()
{
    static const QStringList prefixes = {
        QStringLiteral("data:image/png;base64,"),
        QStringLiteral("data:image/jpeg;base64,"),
        QStringLiteral("data:image/webp;base64,"),
    };
    return prefixes;
}

// An embedded image may stay only when its header can be read and its size
// is within the full-resolution limits, so that rasterising never decodes a
// bitmap beyond them.
bool embeddedImageIsAcceptable(const QString &value)
{
    const qsizetype comma = value.indexOf(QLatin1Char(','));
    const QByteArray data = QByteArray::fromBase64(value.mid(comma + 1).toLatin1());
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    return size.isValid() && PixelLimits::allowsFullResolution(size.width(), size.height());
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
                if (++m_collectedElements > m_budget + 1)
                    throw OpenImageError::tooLarge();
            } else if (event.type == QXmlStreamReader::EndElement) {
                --m_collectLevel;
            }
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
                m_collecting = true;
                m_collectLevel = 1;
                m_collectedElements = 1;
                m_collected.clear();
                m_collected.push_back(event);
                return;
            }
            ++m_depth;
            if (m_depth > depthLimit || --m_budget < 0)
                throw OpenImageError::tooLarge();
            writeStart(event);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (m_depth >= 0) {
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
        for (const Event &event : m_collected)
            if (event.type == QXmlStreamReader::Characters)
                text += event.text;
        std::vector<Event> events;
        events.swap(m_collected);
        if (isUnsafeSVGStyle(text))
            return;
        // Every style nested inside was part of the text just checked.
        m_replaying = true;
        for (const Event &event : events)
            process(event);
        m_replaying = false;
    }

    void writeStart(const Event &event)
    {
        m_writer.writeStartElement(event.qualifiedName);
        for (const QXmlStreamNamespaceDeclaration &declaration : event.namespaces) {
            const QString prefix = declaration.prefix().toString();
            m_writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                    declaration.namespaceUri().toString());
        }
        for (const QXmlStreamAttribute &attribute : event.attributes) {
            const QString name = attribute.name().toString().toLower();
            const QString value = attribute.value().trimmed().toString();
            if (name.startsWith(QLatin1String("on")))
                continue;
            if (name == QLatin1String("href")) {
                const QString lower = value.toLower();
                const bool dataUrl = std::any_of(permittedDataPrefixes().begin(), permittedDataPrefixes().end(),
                                                 [&](const QString &prefix) { return lower.startsWith(prefix); });
                if (!(value.startsWith(QLatin1Char('#')) || dataUrl) || isUnsafeSVGStyle(value))
                    continue;
                if (dataUrl && !embeddedImageIsAcceptable(value))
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

QString fileName(const QUrl &url)
{
    return url.fileName();
}

struct LoadedDocument
{
    QSizeF size;
    std::unique_ptr<QSvgRenderer> renderer;
};

LoadedDocument loadDocument(const QUrl &url, const CancellationToken &token)
{
    const QByteArray sanitized = readSanitizedSVG(url, token);
    LoadedDocument document;
    // From a buffer with no base location: nothing outside the document is read.
    document.renderer = std::make_unique<QSvgRenderer>();
    if (!document.renderer->load(sanitized) || !document.renderer->isValid())
        throw OpenImageError::cannotDecode(fileName(url));
    const QSizeF size = document.renderer->defaultSize();
    constexpr double maximumSide = 2147483647.0;
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 || size.height() <= 0
        || size.width() > maximumSide || size.height() > maximumSide)
        throw OpenImageError::tooLarge();
    document.size = size;
    return document;
}

} // namespace

bool isUnsafeSVGStyle(const QString &text)
{
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("@import")) || lower.contains(QLatin1Char('\\')))
        return true;
    const QStringList pieces = lower.split(QLatin1String("url("));
    if (pieces.size() < 2)
        return false;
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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(document);
    if (decoder.hasError())
        throw OpenImageError::cannotDecode(name);
    if (text.contains(QLatin1String("<!ENTITY"), Qt::CaseInsensitive))
        throw OpenImageError::cannotDecode(name);

    QByteArray output;
    Sanitizer sanitizer(&output, name);
    QXmlStreamReader reader(document);
    reader.setNamespaceProcessing(true);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType type = reader.readNext();
        if (type == QXmlStreamReader::Invalid)
            break;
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
    token.throwIfCancelled();
    if (!url.isLocalFile())
        throw OpenImageError::localFilesOnly();
    const QString path = url.toLocalFile();
    const FileResult<FileStatus> status = FileSystem::status(path);
    if (!status)
        throw FileSystemError(status.error().code, path);
    if (!status->isRegularFile || status->size <= 0 || status->size > maximumFileBytes)
        throw OpenImageError::tooLarge();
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
        const double side = pixelSize ? double(std::clamp(*pixelSize, 1, PixelLimits::maximumPreviewSide))
                                      : std::max(std::ceil(longer), double(fullSizeMinimum));
        const double scaledWidth = std::round(w * side / longer);
        const double scaledHeight = std::round(h * side / longer);
        if (scaledWidth > 1e12 || scaledHeight > 1e12)
            throw OpenImageError::tooLarge();
        width = std::max<qint64>(1, qint64(scaledWidth));
        height = std::max<qint64>(1, qint64(scaledHeight));
    }
    if (!PixelLimits::allowsFullResolution(width, height))
        throw OpenImageError::tooLarge();
    QImage bitmap(int(width), int(height), QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        throw OpenImageError::tooLarge();
    bitmap.fill(Qt::transparent);
    bitmap.setColorSpace(QColorSpace::SRgb);
    {
        QPainter painter(&bitmap);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform
                               | QPainter::TextAntialiasing);
        document.renderer->render(&painter, QRectF(0, 0, double(width), double(height)));
    }
    return OpenedImage{url, bitmap, 1, std::nullopt};
}

} // namespace SvgReader
