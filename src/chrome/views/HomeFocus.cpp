/*
 * Moves the home view's focus by index arithmetic and bounds the list's height.
 */
#include "chrome/views/HomeFocus.h"

#include <algorithm>

HomeFocus movedHomeFocus(const HomeFocus &current, const QList<QString> &availableIds, int step)
{
    if (availableIds.isEmpty())
        return {HomeFocus::Target::open, {}};
    const qsizetype count = availableIds.size();
    qsizetype position = current.isItem() ? availableIds.indexOf(current.id) : -1;
    // Outside the list, Down computes -1 + 1 = 0 and Up count - 1; an id no longer listed counts
    // as outside.
    if (position < 0)
        position = step < 0 ? count : -1;
    const qsizetype target = position + step;
    if (target < 0)
        return {HomeFocus::Target::open, {}};
    return HomeFocus::item(availableIds.at(std::min(target, count - 1)));
}

int recentItemsMaximumHeight(int entryCount)
{
    return std::min(60 * entryCount + 104, 484);
}
