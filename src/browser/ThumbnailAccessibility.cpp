/*
 * Joins the position, used as passed and so counted from one by the caller, with the translated
 * state words: 3, 12 and only selected give "3 of 12, Selected".
 */
#include "ThumbnailAccessibility.h"

#include <QCoreApplication>
#include <QStringList>

QString thumbnailAccessibleValue(int position, int count, bool active, bool selected)
{
    QStringList parts{QCoreApplication::translate("ThumbnailItem", "%1 of %2", "Position").arg(position).arg(count)};
    if (active)
        parts.append(QCoreApplication::translate("ThumbnailItem", "Active", "Selection state"));
    if (selected)
        parts.append(QCoreApplication::translate("ThumbnailItem", "Selected", "Selection state"));
    return parts.join(QStringLiteral(", "));
}
