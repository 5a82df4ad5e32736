#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The table of the workspace toolbar's items: their identifiers, texts,
// symbols, priorities and kinds, the default layout of a fresh window and
// every identifier a layout may hold. Plain data; any thread.
class WorkspaceToolbarItems
{
public:
    // The items, in the table's order.
    enum class Item {
        open,
        viewMode,
        compare,
        undo,
        redo,
        erase,
        removeBackground,
        enhance,
        markup,
        compress,
        zoom,
        rotateLeft,
        rotateRight,
        crop,
        resize,
        flipHorizontal,
        flipVertical,
        share,
        info,
        convert,
        copyText,
        translate,
        adjust,
        actualSize,
    };
    enum class Kind { button, toggle, menu, control };

    static constexpr int highPriority = 1000;
    static constexpr int standardPriority = 0;
    static constexpr int lowPriority = -1000;

    // One row of the item table. The texts are the English keys; itemLabel()
    // and itemToolTip() give them translated.
    struct ItemInfo
    {
        Item item;
        const char *rawValue;
        const char *label;
        const char *symbol;
        // Empty when the tooltip is the label.
        const char *toolTip;
        int priority;
        Kind kind;
    };

    // The identifier prefix of the items, and the identifiers of the two
    // spaces that a layout may hold besides the items.
    static const QString itemIdentifierPrefix;
    static const QString flexibleSpaceIdentifier;
    static const QString spaceIdentifier;
    // The toolbar's own identifier, under which its layout is kept.
    static const QString defaultToolbarIdentifier;

    // The 24 items in table order.
    static const QList<ItemInfo> &items();
    static const ItemInfo &info(Item item);
    static QString identifier(Item item);
    // The item of an identifier; none for the spaces and unknown texts.
    static std::optional<Item> item(const QString &identifier);
    static QString itemLabel(Item item);
    static QString itemToolTip(Item item);
    // The 22 identifiers of a fresh window's toolbar, spaces included.
    static const QStringList &defaultIdentifiers();
    // The 24 item identifiers in table order, then the flexible space and
    // the space.
    static const QStringList &allowedIdentifiers();
};

size_t qHash(WorkspaceToolbarItems::Item item, size_t seed = 0);
