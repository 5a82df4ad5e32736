/*
 * Turns the kind of a recognition failure into a message, translated anew at each call.
 */
#include "text/TextRecognitionError.h"

#include <QCoreApplication>

QString TextRecognitionError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::stopped:
        return QCoreApplication::translate("TextRecognitionError",
                                           "Text recognition stopped unexpectedly. Try again.", "OCR");
    case Kind::unavailable:
        return QCoreApplication::translate("TextRecognitionError", "Text recognition is not available.", "OCR");
    }
    // Both kinds return above; this covers a value outside the enum.
    return {};
}
