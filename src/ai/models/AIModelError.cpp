/*
 * Turns the failures of the model components into translated sentences, so that callers can show
 * any of them through localizedDescription() without knowing the type.
 */
#include "ai/models/AIModelError.h"

#include <QCoreApplication>

// The texts name the step that helps: a new download for a missing or unloadable component, a
// smaller image for the size limit.
QString AIModelError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return QCoreApplication::translate(
            "AIModelError", "This AI component is not ready. Try downloading it again in Settings.",
            "AI resource error");
    case Kind::invalidDownload:
        return QCoreApplication::translate(
            "AIModelError", "The AI component could not be verified. Please try again.", "AI resource error");
    case Kind::invalidModel:
        return QCoreApplication::translate(
            "AIModelError", "The AI component could not be loaded. Please download it again in Settings.",
            "AI resource error");
    case Kind::imageTooLarge:
        return QCoreApplication::translate(
            "AIModelError", "This image is too large to enhance. Resize it first and try again.", "Enhance error");
    }
    // Reached when m_kind holds a value outside the enumerators; the text is then empty.
    return {};
}

QString AIModelCatalogDecodingError::localizedDescription() const
{
    // The sentence is fixed; the parse detail stays available through detail() and is not shown.
    return QCoreApplication::translate("AIModelError", "The data couldn’t be read because it isn’t in the correct format.");
}

QString AIModelTransferError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::fileDoesNotExist:
        return QCoreApplication::translate("AIModelError", "The requested resource couldn’t be found.");
    case Kind::badServerResponse:
        return QCoreApplication::translate("AIModelError", "The server returned an unexpected response.");
    case Kind::transport:
        // The reported text is passed on as it came, so it is empty if the error was built without
        // a detail.
        return m_detail;
    }
    return {};
}
