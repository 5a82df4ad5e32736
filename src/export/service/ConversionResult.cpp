/*
 * Turns the outcome of a conversion into the heading and text of its alert. Both methods read the
 * public fields when called, so they follow later changes to them. A cancelled run still lists the
 * files it had written and its failures.
 */
#include "export/service/ConversionResult.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ConversionResult::title() const
{
    if (cancelled)
        return QCoreApplication::translate("ConversionResult", "Conversion Cancelled", "Conversion result");
    if (!failures.isEmpty())
        return QCoreApplication::translate("ConversionResult", "Conversion Finished with Errors",
                                           "Conversion result");
    return QCoreApplication::translate("ConversionResult", "Conversion Complete", "Conversion result");
}

QString ConversionResult::message() const
{
    QStringList parts;
    if (!urls.isEmpty()) {
        QStringList names;
        for (const QUrl &url : urls)
            names.append(QFileInfo(url.path()).fileName());
        const QString sentence = urls.size() == 1
            ? QCoreApplication::translate(
                  "ConversionResult",
                  "Converted %1 image to %2. Saved as %3 (in the same folder as the original).",
                  "Single conversion result")
            : QCoreApplication::translate(
                  "ConversionResult",
                  "Converted %1 images to %2. Saved as %3 (in the same folder as each original).",
                  "Batch conversion result");
        // The three-string arg() fills the markers in one pass, so a "%1" inside a file name is
        // not substituted; the count is passed as a string for that reason. With a.heic and b.heic
        // written, %1 becomes 2 and %3 becomes "a.heic, b.heic".
        parts.append(sentence.arg(QString::number(urls.size()), format.rawValue(), names.join(QStringLiteral(", "))));
    }
    parts.append(QCoreApplication::translate("ConversionResult", "Original images were kept.", "Conversion safety"));
    if (!failures.isEmpty())
        parts.append(failures.join(u'\n'));
    return parts.join(QStringLiteral("\n\n"));
}
