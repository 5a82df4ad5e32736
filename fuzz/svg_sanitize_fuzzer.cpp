// libFuzzer target: the SVG sanitiser on arbitrary documents. Every input
// must end in a sanitised document or one of the reader's errors; an accepted
// document declares no entity in whatever encoding an XML parser would read
// it; the output must hold no removed element and be accepted by the
// sanitiser again.

#include "model/errors/OpenImageError.h"
#include "model/loading/SvgReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    static int argc = 1;
    static char name[] = "svg_sanitize_fuzzer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    const QByteArray document(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray cleaned;
    try {
        cleaned = SvgReader::sanitizeSVG(document, QStringLiteral("fuzz.svg"));
    } catch (const OpenImageError &) {
        return 0;
    } catch (const SvgReader::SvgParseError &) {
        return 0;
    }
    // Read in its own encoding (byte-order mark, declaration), the accepted
    // document declares no entity.
    QXmlStreamReader own(document);
    while (!own.atEnd() && own.readNext() != QXmlStreamReader::Invalid)
        if (own.tokenType() == QXmlStreamReader::DTD && !own.entityDeclarations().isEmpty())
            std::abort();
    // No removed element, event attribute or foreign reference is left in the
    // markup (text and CDATA may spell anything).
    QXmlStreamReader reader(cleaned);
    reader.setNamespaceProcessing(true);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = reader.name().toString().toLower();
        for (const char *removed : {"script", "foreignobject", "iframe", "audio", "video", "animate", "animatemotion",
                                    "animatetransform", "set"})
            if (name == QLatin1String(removed))
                std::abort();
        for (const QXmlStreamAttribute &attribute : reader.attributes()) {
            const QString attributeName = attribute.name().toString().toLower();
            const QString value = attribute.value().trimmed().toString().toLower();
            if (attributeName.startsWith(QLatin1String("on")))
                std::abort();
            if (attributeName == QLatin1String("href") && !value.startsWith(QLatin1Char('#'))
                && !value.startsWith(QLatin1String("data:image/")))
                std::abort();
            if (SvgReader::isUnsafeSVGStyle(value))
                std::abort();
        }
    }
    if (reader.hasError())
        std::abort();
    // The output is itself a document the sanitiser accepts unchanged.
    try {
        if (SvgReader::sanitizeSVG(cleaned, QStringLiteral("fuzz.svg")) != cleaned)
            std::abort();
    } catch (const std::exception &) {
        std::abort();
    }
    return 0;
}
