#pragma once

#include "model/rendering/OpenedImage.h"
#include "model/errors/LocalizedError.h"
#include "model/values/PixelSize.h"
#include "platform/Cancellation.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>

// Reading SVG files safely: the document is read within a size limit,
// documents that declare entities are refused, and every element and
// attribute that could run code, load content from elsewhere or animate is
// stripped before the cleaned document is interpreted. The functions hold no
// state and may run on any thread.
//
// Failures are thrown: OpenImageError (tooLarge, cannotDecode with the file
// name, localFilesOnly for a URL that is not a local file), FileSystemError,
// SvgParseError, and CancelledError when `token` is cancelled when
// reading starts.
namespace SvgReader {

inline constexpr qint64 maximumFileBytes = 16'777'216;
inline constexpr int elementBudget = 50'000;
inline constexpr int depthLimit = 127;
inline constexpr int fullSizeMinimum = 2048;

// The document is not well-formed XML; the message is the parser's.
class SvgParseError : public LocalizedError
{
public:
    explicit SvgParseError(QString message) : m_message(std::move(message)) {}
    QString localizedDescription() const override { return m_message; }

private:
    QString m_message;
};

// The sanitised document of the file as UTF-8: the root <svg> element alone,
// without processing instructions, removed elements, event attributes,
// foreign references or embedded images beyond the pixel limits.
QByteArray readSanitizedSVG(const QUrl &url, const CancellationToken &token = {});

// The sanitising steps on a document already read (UTF-8 check, entity
// refusal, parsing, element and attribute filtering); `name` is the file
// name that cannotDecode carries.
QByteArray sanitizeSVG(const QByteArray &document, const QString &name);

// The size the sanitised document declares, in pixels.
QSizeF svgIntrinsicSize(const QUrl &url, const CancellationToken &token = {});

// The document drawn into an sRGB bitmap (premultiplied RGBA). Without a
// pixel size its longer side is the document's, but at least 2048; with one,
// the pixel size clamped to 1…4096; an explicit `size` wins over both.
// Bitmaps beyond the pixel limits fail with tooLarge.
OpenedImage rasterizeSVG(const QUrl &url, std::optional<int> pixelSize = std::nullopt,
                         std::optional<PixelSize> size = std::nullopt, const CancellationToken &token = {});

// True when a style text or attribute value must not stay: it imports
// style sheets, holds a backslash escape, or refers with url(...) to
// anything outside the document.
bool isUnsafeSVGStyle(const QString &text);

} // namespace SvgReader
