/*
 * Derives a size option's text id from its kind, so 1920 pixels gives "1920".
 */
#include "compression/service/CompressionSizeOption.h"

QString CompressionSizeOption::id() const
{
    switch (m_kind) {
    case Kind::original: return QStringLiteral("original");
    case Kind::custom: return QStringLiteral("custom");
    case Kind::longestEdge: return QString::number(m_pixels);
    }
    return {};
}
