/*
 * Turns an export failure kind into the sentence shown to the user. The text is looked up on each
 * call, so it follows the translators installed at that moment.
 */
#include "model/errors/ExportError.h"

#include <QCoreApplication>

QString ExportError::localizedDescription() const
{
    // There is no default label, so compilers that warn about unhandled enumerators point here
    // when a kind is added.
    switch (m_kind) {
    case Kind::changed:
        return QCoreApplication::translate(
            "ExportError",
            "The file changed outside Ostrani. Export to a different name to keep both versions.",
            "Export failure");
    case Kind::encode:
        return QCoreApplication::translate(
            "ExportError",
            "The image could not be written. The original file and your edits have been kept.",
            "Export failure");
    case Kind::unsupported:
        return QCoreApplication::translate(
            "ExportError",
            "This format cannot be saved here. Export a JPEG, PNG, HEIC, or TIFF copy.",
            "Export failure");
    case Kind::extensionMismatch:
        return QCoreApplication::translate("ExportError",
                                           "The filename extension must match the selected format.",
                                           "Export failure");
    }
    // Reached only when m_kind holds none of the enumerators; the message is then empty.
    return {};
}
