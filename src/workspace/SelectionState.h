#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The multi-selection of one workspace window over the identifiers of its
// open images: the display order, the active image (the one shown, where
// keyboard moves start), the selected set (what commands on several images act
// on; it need not hold the active image) and the anchor that range selections
// extend from. A plain value, compared field by field.
struct SelectionState
{
    QStringList order;
    // Absent exactly when nothing is active (always so for an empty order).
    std::optional<QString> activeID;
    QSet<QString> selectedIDs;
    std::optional<QString> anchorID;

    SelectionState() = default;
    // The first identifier active, selected and anchor; nothing for an empty
    // list.
    explicit SelectionState(const QStringList &order);

    // A click on `id`: `additive` for a Ctrl-click (toggles `id`), `extending`
    // for a Shift-click (selects the range from the anchor, added to the
    // selection when also additive). Shift without a usable anchor acts as a
    // plain or Ctrl-click. The clicked image becomes active. An identifier
    // not in `order` changes nothing.
    void select(const QString &id, bool additive, bool extending);

    // Keyboard navigation by `offset` positions, clamped to the ends. Without
    // `extending` the active image moves, and the selection with it when it
    // held the active image alone (a larger selection stays); with it, the
    // range from the anchor to the target becomes the selection.
    void move(int offset, bool extending);

    // The image list changed: selected identifiers that left are dropped; a
    // removed active image is replaced by the one that took its place (or the
    // last one); a removed anchor becomes the active image.
    void updateOrder(const QStringList &newOrder);

    // The selected identifiers in display order.
    QStringList orderedSelectedIDs() const;
    // The position of the active image in `order`, or none.
    std::optional<qsizetype> activeIndex() const;

    friend bool operator==(const SelectionState &, const SelectionState &) = default;
};
