#pragma once

#include <QJsonObject>

#include <optional>

// The last style of the markup tool, kept in the preferences' suite under
// "markupStyle" as a dictionary of seven numbers: "red", "green", "blue",
// "alpha", "lineWidth", "fontSize" and "blockSize".
struct MarkupStyle
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    double lineWidth = 0;
    double fontSize = 0;
    double blockSize = 0;

    friend bool operator==(const MarkupStyle &, const MarkupStyle &) = default;
};

// The dictionary of the seven numbers under their keys.
QJsonObject encodeMarkupStyle(const MarkupStyle &style);

// The style of a stored dictionary; none unless all seven keys are present
// and every value of the dictionary is a number (other keys are ignored).
std::optional<MarkupStyle> decodeMarkupStyle(const QJsonObject &dictionary);
