/*
 * Keeps one fixed table with a row per toolbar item and derives from it the items' identifiers,
 * translated texts and layout lists. Lookup by item indexes the table with the enum value, so the
 * rows must stand in enum order; lookup by identifier goes the other way, building row after row's
 * identifier until one matches. The table holds untranslated keys, and translation happens when a
 * label or tooltip is asked for. The table and both identifier lists are built on first use and
 * then shared by reference.
 */
#include "chrome/views/WorkspaceToolbarItems.h"

#include <QCoreApplication>
#include <QHash>

// The cast to int picks Qt's integer overload; passing the enum itself would choose this function
// again and recurse without end. It stands in the global namespace, where argument-dependent
// lookup finds it for an enum nested in a global class, as QHash needs for its keys.
size_t qHash(WorkspaceToolbarItems::Item item, size_t seed)
{
    return ::qHash(int(item), seed);
}

namespace {

using Item = WorkspaceToolbarItems::Item;
using Kind = WorkspaceToolbarItems::Kind;

constexpr int high = WorkspaceToolbarItems::highPriority;
constexpr int standard = WorkspaceToolbarItems::standardPriority;
constexpr int low = WorkspaceToolbarItems::lowPriority;

// The context must equal the one in the table's QT_TRANSLATE_NOOP marks. Under another context the
// lookup finds no entry and the English key comes back.
QString translated(const char *text)
{
    return QCoreApplication::translate("WorkspaceToolbar", text);
}

} // namespace

const QString WorkspaceToolbarItems::itemIdentifierPrefix = QStringLiteral("app.ostrani.toolbar.");
// This text and the next are AppKit's own names for toolbar spaces, so they go without the item
// prefix, and item() finds no row for them.
const QString WorkspaceToolbarItems::flexibleSpaceIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");
const QString WorkspaceToolbarItems::spaceIdentifier = QStringLiteral("NSToolbarSpaceItem");
const QString WorkspaceToolbarItems::defaultToolbarIdentifier = QStringLiteral("app.ostrani.workspace.toolbar.s12");

const QList<WorkspaceToolbarItems::ItemInfo> &WorkspaceToolbarItems::items()
{
    // A row's position is its lookup key, so a new or moved enum value needs the same change here.
    // QT_TRANSLATE_NOOP only marks a text for extraction and leaves the plain literal, so building
    // the table once does not fix the language.
    static const QList<ItemInfo> table{
        {Item::open, "open", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Open…"), "folder", nullptr, low, Kind::button},
        {Item::viewMode, "viewMode", QT_TRANSLATE_NOOP("WorkspaceToolbar", "View Mode"), "photo", nullptr, high,
         Kind::menu},
        {Item::compare, "compare", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Compare Two Images"),
         "rectangle.split.2x1",
         QT_TRANSLATE_NOOP("WorkspaceToolbar",
                           "Compare selected images side by side (select 2 or more; uses the first 2)"),
         low, Kind::button},
        {Item::undo, "undo", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Undo"), "arrow.uturn.backward", nullptr, high,
         Kind::button},
        {Item::redo, "redo", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Redo"), "arrow.uturn.forward", nullptr, standard,
         Kind::button},
        {Item::erase, "erase", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Erase"), "eraser", nullptr, high, Kind::toggle},
        {Item::removeBackground, "removeBackground", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Cutout"),
         "person.and.background.dotted", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Remove Background"), high,
         Kind::toggle},
        {Item::enhance, "enhance", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Enhance"),
         "arrow.down.left.and.arrow.up.right.rectangle", nullptr, high, Kind::toggle},
        {Item::markup, "markup", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Markup"), "pencil.tip.crop.circle", nullptr,
         standard, Kind::toggle},
        {Item::compress, "compress", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Compress"),
         "arrow.down.and.line.horizontal.and.arrow.up",
         QT_TRANSLATE_NOOP("WorkspaceToolbar", "Compress Images (Keeps Dimensions)"), high, Kind::button},
        {Item::zoom, "zoom", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Zoom"), "magnifyingglass", nullptr, low,
         Kind::control},
        {Item::rotateLeft, "rotateLeft", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Rotate Left"), "rotate.left",
         QT_TRANSLATE_NOOP("WorkspaceToolbar", "Rotate Left (Shift: Rotate Right)"), standard, Kind::button},
        {Item::rotateRight, "rotateRight", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Rotate Right"), "rotate.right",
         nullptr, standard, Kind::button},
        {Item::crop, "crop", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Crop"), "crop", nullptr, high, Kind::button},
        {Item::resize, "resize", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Resize"), "aspectratio",
         QT_TRANSLATE_NOOP("WorkspaceToolbar", "Resize Image…"), standard, Kind::button},
        {Item::flipHorizontal, "flipHorizontal", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Flip Horizontal"),
         "arrow.left.and.right.righttriangle.left.righttriangle.right", nullptr, standard, Kind::button},
        {Item::flipVertical, "flipVertical", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Flip Vertical"),
         "arrow.up.and.down.righttriangle.up.righttriangle.down", nullptr, standard, Kind::button},
        {Item::share, "share", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Share"), "square.and.arrow.up", nullptr, standard,
         Kind::button},
        {Item::info, "info", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Info"), "info.circle", nullptr, low, Kind::button},
        {Item::convert, "convert", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Convert To"), "photo.on.rectangle.angled",
         nullptr, low, Kind::menu},
        {Item::copyText, "copyText", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Text"), "text.viewfinder", nullptr, low,
         Kind::toggle},
        {Item::translate, "translate", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Translate"), "translate", nullptr, low,
         Kind::toggle},
        {Item::adjust, "adjust", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Adjust"), "slider.horizontal.3", nullptr, low,
         Kind::menu},
        {Item::actualSize, "actualSize", QT_TRANSLATE_NOOP("WorkspaceToolbar", "Actual Size"),
         "arrow.up.left.and.arrow.down.right", nullptr, low, Kind::button},
    };
    return table;
}

const WorkspaceToolbarItems::ItemInfo &WorkspaceToolbarItems::info(Item item)
{
    // Item::crop, for example, has the value 13 and finds its row at index 13, counted from 0.
    return items().at(int(item));
}

// For Item::crop this gives the prefix followed by "crop". item() compares against this same
// result, so both directions stay in step when a rawValue changes.
QString WorkspaceToolbarItems::identifier(Item item)
{
    return itemIdentifierPrefix + QLatin1String(info(item).rawValue);
}

// Whole strings are compared, case included, so a bare rawValue without its prefix gives nullopt.
std::optional<WorkspaceToolbarItems::Item> WorkspaceToolbarItems::item(const QString &identifier)
{
    for (const ItemInfo &row : items()) {
        // The parameter hides the method of the same name, so the call must be qualified.
        if (WorkspaceToolbarItems::identifier(row.item) == identifier)
            return row.item;
    }
    return std::nullopt;
}

QString WorkspaceToolbarItems::itemLabel(Item item)
{
    // Looked up anew on each call, so a translator installed later takes effect the next time the
    // label is asked for.
    return translated(info(item).label);
}

QString WorkspaceToolbarItems::itemToolTip(Item item)
{
    const ItemInfo &row = info(item);
    // A null toolTip falls back to the label: undo shows "Undo" for both, while compress has a
    // longer text of its own.
    return row.toolTip ? translated(row.toolTip) : itemLabel(item);
}

const QStringList &WorkspaceToolbarItems::defaultIdentifiers()
{
    // Holds 16 items, five fixed spaces and one flexible space. The space identifier repeats, so
    // the list is a sequence and must not be turned into a set. The other eight items, such as
    // open and rotateRight, can be had only through allowedIdentifiers().
    static const QStringList identifiers = [] {
        const auto id = [](Item item) { return identifier(item); };
        return QStringList{
            id(Item::viewMode),  id(Item::undo),     id(Item::redo),        spaceIdentifier,
            id(Item::erase),     id(Item::removeBackground),                id(Item::enhance),
            flexibleSpaceIdentifier,                 id(Item::markup),      spaceIdentifier,
            id(Item::rotateLeft), id(Item::crop),    id(Item::resize),      spaceIdentifier,
            id(Item::compress),  id(Item::share),    spaceIdentifier,       id(Item::copyText),
            id(Item::translate), spaceIdentifier,    id(Item::zoom),        id(Item::info),
        };
    }();
    return identifiers;
}

const QStringList &WorkspaceToolbarItems::allowedIdentifiers()
{
    // Taken from the table, so a new row is allowed without a change here, while the default
    // layout has to be edited by hand. Unlike there, each space identifier appears once: 24 items
    // and two spaces make 26 entries.
    static const QStringList identifiers = [] {
        QStringList list;
        for (const ItemInfo &row : items())
            list.append(identifier(row.item));
        list << flexibleSpaceIdentifier << spaceIdentifier;
        return list;
    }();
    return identifiers;
}

