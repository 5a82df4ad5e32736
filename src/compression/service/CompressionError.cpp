/*
 * Supplies the texts of two error types. A compression failure has a fixed English text, which is
 * its raw value, and a translated one for display; a settings error has only a translated one. The
 * quality text is worded here, while the texts for the target size and the longest side come from
 * CompressionSettingsFields.
 */
#include "compression/service/CompressionError.h"

#include "compression/service/CompressionSettingsFields.h"

#include <QCoreApplication>

namespace {

// These literals are repeated as source texts in localizedDescription(), so a change of wording
// has to be made in both places or the raw value and the untranslated description drift apart.
const char *message(CompressionError::Kind kind)
{
    switch (kind) {
    case CompressionError::Kind::folderRequired: return "Choose an output folder.";
    case CompressionError::Kind::multipleImages:
        return "Multi-image files are not compressed to avoid losing frames or pages.";
    case CompressionError::Kind::tooLarge: return "This image exceeds the 100-megapixel compression limit.";
    case CompressionError::Kind::alreadyUnderTarget: return "Already under the target size.";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new kind has no text.
    return "";
}

} // namespace

QList<CompressionError> CompressionError::allCases()
{
    return {folderRequired(), multipleImages(), tooLarge(), alreadyUnderTarget()};
}

QString CompressionError::rawValue() const
{
    return QString::fromUtf8(message(m_kind));
}

QString CompressionError::localizedDescription() const
{
    // Each literal is written out inside its translate() call because Qt's extraction tool reads
    // the source text and cannot follow a variable.
    switch (m_kind) {
    case Kind::folderRequired:
        return QCoreApplication::translate("CompressionError", "Choose an output folder.", "Compression error");
    case Kind::multipleImages:
        return QCoreApplication::translate(
            "CompressionError", "Multi-image files are not compressed to avoid losing frames or pages.",
            "Compression error");
    case Kind::tooLarge:
        return QCoreApplication::translate("CompressionError",
                                           "This image exceeds the 100-megapixel compression limit.",
                                           "Compression error");
    case Kind::alreadyUnderTarget:
        return QCoreApplication::translate("CompressionError", "Already under the target size.",
                                           "Compression error");
    }
    return {};
}

QString CompressionSettingsError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::quality:
        return QCoreApplication::translate("CompressionSettingsError", "Choose a quality from 1% to 100%.",
                                           "Compression settings error");
    case Kind::targetSize: return CompressionSettingsFields::targetMessage();
    case Kind::maximumDimension: return CompressionSettingsFields::longestSideMessage();
    }
    return {};
}
