/*
 * Sorts the markup tools into fillable ones and lines; select, pen and mosaic are neither.
 */
#include "model/annotation/AnnotationTypes.h"

bool MarkupTool::supportsFill() const
{
    const Case tool = *this;
    return tool == rectangle || tool == roundedRectangle || tool == ellipse || tool == text;
}

bool MarkupTool::isLine() const
{
    const Case tool = *this;
    return tool == line || tool == arrow;
}
