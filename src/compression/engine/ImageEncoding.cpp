/*
 * Supplies the default format list for encoders that do not override it.
 */
#include "compression/engine/ImageEncoding.h"

QList<ExportFormat> ImageEncoding::supportedFormats() const
{
    return ExportFormat::writableCases();
}
