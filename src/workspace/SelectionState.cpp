/*
 * Keeps a selection, an active item and an anchor consistent with a display order of identifiers.
 * Positions are looked up from the identifiers on each call, so no stored index can go stale when
 * the order changes. Extending moves go through select(), which gives keyboard and click ranges
 * one rule, while updateOrder() purges what left the list.
 */
#include "workspace/SelectionState.h"

#include <algorithm>

SelectionState::SelectionState(const QStringList &initialOrder)
    : order(initialOrder)
{
    if (order.isEmpty())
        return;
    activeID = order.first();
    anchorID = order.first();
    selectedIDs = {order.first()};
}

void SelectionState::select(const QString &id, bool additive, bool extending)
{
    const qsizetype clicked = order.indexOf(id);
    if (clicked < 0)
        return;
    const qsizetype anchor = anchorID ? order.indexOf(*anchorID) : -1;
    if (extending && anchor >= 0) {
        const qsizetype first = std::min(clicked, anchor);
        const qsizetype last = std::max(clicked, anchor);
        if (!additive)
            selectedIDs.clear();
        for (qsizetype index = first; index <= last; ++index)
            selectedIDs.insert(order.at(index));
        // The anchor stays put, so the next range starts from the same place: in A B C D with
        // anchor B, extending to D selects B C D, then to A selects A B.
        activeID = id;
        return;
    }
    if (additive) {
        // remove() answers whether the identifier was there, so one call both tests and toggles.
        if (!selectedIDs.remove(id))
            selectedIDs.insert(id);
    } else {
        selectedIDs = {id};
    }
    anchorID = id;
    activeID = id;
}

void SelectionState::move(int offset, bool extending)
{
    if (order.isEmpty())
        return;
    const qsizetype current = activeIndex().value_or(0);
    // Clamped, not wrapped: with five images, position 3 and offset 4 give 7, which becomes 4.
    const qsizetype target = std::clamp<qsizetype>(current + offset, 0, order.size() - 1);
    if (extending) {
        select(order.at(target), false, true);
        return;
    }
    // When the active image is all that is selected, the selection moves
    // with it: commands on the selection (Move to Trash) must act on the
    // image on screen, not on one paged away from.
    const bool selectionFollows = activeID && selectedIDs == QSet<QString>{*activeID};
    activeID = order.at(target);
    if (selectionFollows) {
        selectedIDs = {*activeID};
        anchorID = activeID;
    }
}

void SelectionState::updateOrder(const QStringList &newOrder)
{
    // Read before the order is replaced, since the old position picks the successor: losing active
    // B from A B C gives index 1, now C; losing C gives min(1, 2), which is B.
    const std::optional<qsizetype> previous = activeIndex();
    order = newOrder;
    for (auto it = selectedIDs.begin(); it != selectedIDs.end();) {
        if (order.contains(*it))
            ++it;
        else
            it = selectedIDs.erase(it);
    }
    if (!activeID || !order.contains(*activeID)) {
        if (order.isEmpty())
            activeID.reset();
        else
            activeID = order.at(std::min(order.size() - 1, previous.value_or(0)));
    }
    // Runs after the active image is settled, so the anchor cannot take over a removed identifier.
    if (!anchorID || !order.contains(*anchorID))
        anchorID = activeID;
}

QStringList SelectionState::orderedSelectedIDs() const
{
    QStringList ordered;
    for (const QString &id : order)
        if (selectedIDs.contains(id))
            ordered.append(id);
    return ordered;
}

std::optional<qsizetype> SelectionState::activeIndex() const
{
    if (!activeID)
        return std::nullopt;
    const qsizetype index = order.indexOf(*activeID);
    if (index < 0)
        return std::nullopt;
    return index;
}
