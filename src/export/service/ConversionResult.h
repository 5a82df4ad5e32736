#pragma once

#include "model/values/ExportFormat.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// The outcome of a batch conversion, as its alert shows it.
class ConversionResult
{
public:
    ExportFormat format = ExportFormat::jpeg;
    // The new files, in the order they were written.
    QList<QUrl> urls;
    // One line per failed image, and one when the new files could not be
    // added to the window.
    QStringList failures;
    bool cancelled = false;

    // "Conversion Cancelled", else "Conversion Finished with Errors" with
    // failures, else "Conversion Complete".
    QString title() const;
    // The sentence naming the new files (when there are any), the note that
    // the originals were kept, and the failures one per line; the parts apart
    // by an empty line.
    QString message() const;
};
