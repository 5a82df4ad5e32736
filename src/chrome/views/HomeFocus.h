#pragma once

#include <QList>
#include <QString>

// Which element of the home view holds the keyboard focus: the view itself,
// the Open… button, one recent item (by its entry's id) or Clear Recents.
struct HomeFocus
{
    enum class Target { home, open, item, clear };

    Target target = Target::home;
    // The entry's id; empty unless the target is an item.
    QString id;

    static HomeFocus item(const QString &id) { return {Target::item, id}; }
    bool isItem() const { return target == Target::item; }
    friend bool operator==(const HomeFocus &, const HomeFocus &) = default;
};

// Where Down (`step` +1) or Up (-1) moves the focus among the Open… button
// and the available recent items, given by id in list order. Down goes from
// outside the list to the first item and stops at the last; Up goes from
// outside the list to the last item and from the first to Open…. Without
// available items the focus goes to Open….
HomeFocus movedHomeFocus(const HomeFocus &current, const QList<QString> &availableIds, int step);

// The tallest the recent-items block may be for `entryCount` entries: one
// 60-pixel row per entry plus the header and footer, at most 484 pixels.
int recentItemsMaximumHeight(int entryCount);
