#pragma once

#include <QString>

// The accessibility value of a thumbnail: its position, followed by its
// state words when it is active or selected ("3 of 12, Active, Selected").
QString thumbnailAccessibleValue(int position, int count, bool active, bool selected);
