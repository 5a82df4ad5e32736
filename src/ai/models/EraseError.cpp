/*
 * Looks up the user's text for an erase failure at call time, so it follows the translator
 * installed then; an unlisted kind gives an empty string.
 */
#include "ai/models/EraseError.h"

#include <QCoreApplication>

QString EraseError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return QCoreApplication::translate(
            "EraseError", "The selected area could not be erased. Your image has not been changed.", "Erase error");
    case Kind::invalidMask:
        return QCoreApplication::translate("EraseError", "Paint over the area you want to erase first.", "Erase error");
    }
    return {};
}
