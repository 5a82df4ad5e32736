/*
 * Finds an icon for a symbol name in two stages. The symbol is first translated into an icon name
 * through one fixed table; that name is then looked up in the desktop's theme and, if missing
 * there, among the bundled SVG files. An unknown symbol yields an empty name and then a null icon,
 * so callers can test isNull() instead of handling an error. The table is the single source for
 * lookups and for the list of known symbols.
 */
#include "chrome/views/SymbolIcons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>

namespace {

// Symbol names and the freedesktop (or Breeze) icon names drawn for them.
// Every icon name here is bundled from Breeze at build time: the list in
// this folder's CMakeLists.txt must name it too.
const QHash<QString, QString> &iconNames()
{
    // Built on the first call and shared by later ones. Keys must be unique, as a repeated one
    // would replace the other, but icon names may repeat: "pencil.tip" and
    // "pencil.tip.crop.circle" both give "draw-freehand". The icon name therefore can't be turned
    // back into a symbol.
    static const QHash<QString, QString> names{
        // Toolbar.
        {QStringLiteral("folder"), QStringLiteral("document-open")},
        {QStringLiteral("photo"), QStringLiteral("photo")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("view-grid")},
        {QStringLiteral("rectangle.split.2x1"), QStringLiteral("view-split-left-right")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo")},
        {QStringLiteral("arrow.uturn.forward"), QStringLiteral("edit-redo")},
        // The inline update button.
        {QStringLiteral("arrow.down"), QStringLiteral("go-down")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("eraser"), QStringLiteral("draw-eraser")},
        {QStringLiteral("person.and.background.dotted"), QStringLiteral("backgroundtool")},
        {QStringLiteral("arrow.down.left.and.arrow.up.right.rectangle"), QStringLiteral("sharpenimage")},
        {QStringLiteral("pencil.tip.crop.circle"), QStringLiteral("draw-freehand")},
        {QStringLiteral("arrow.down.and.line.horizontal.and.arrow.up"), QStringLiteral("archive-insert")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("zoom")},
        {QStringLiteral("minus.magnifyingglass"), QStringLiteral("zoom-out")},
        {QStringLiteral("plus.magnifyingglass"), QStringLiteral("zoom-in")},
        {QStringLiteral("rotate.left"), QStringLiteral("object-rotate-left")},
        {QStringLiteral("rotate.right"), QStringLiteral("object-rotate-right")},
        {QStringLiteral("crop"), QStringLiteral("transform-crop")},
        {QStringLiteral("aspectratio"), QStringLiteral("transform-scale")},
        {QStringLiteral("arrow.up.left.and.down.right.and.arrow.up.right.and.down.left"),
         QStringLiteral("transform-scale")},
        {QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
         QStringLiteral("object-flip-horizontal")},
        {QStringLiteral("arrow.up.and.down.righttriangle.up.righttriangle.down"),
         QStringLiteral("object-flip-vertical")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-share")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
        {QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("gtk-convert")},
        {QStringLiteral("text.viewfinder"), QStringLiteral("edit-select-text")},
        {QStringLiteral("translate"), QStringLiteral("languages")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("adjustlevels")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("zoom-original")},
        // Edit bars.
        {QStringLiteral("rectangle.portrait.rotate"), QStringLiteral("rotation-allowed")},
        {QStringLiteral("square.split.2x1"), QStringLiteral("view-split-left-right")},
        // The markup bar.
        {QStringLiteral("cursorarrow"), QStringLiteral("tool-pointer")},
        {QStringLiteral("pencil.tip"), QStringLiteral("draw-freehand")},
        {QStringLiteral("square.on.circle"), QStringLiteral("shape-choose")},
        {QStringLiteral("rectangle"), QStringLiteral("draw-rectangle")},
        {QStringLiteral("rectangle.roundedtop"), QStringLiteral("draw-rectangle-rounded")},
        {QStringLiteral("oval"), QStringLiteral("draw-ellipse")},
        {QStringLiteral("line.diagonal"), QStringLiteral("draw-line")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("draw-arrow")},
        {QStringLiteral("character.textbox"), QStringLiteral("draw-text")},
        {QStringLiteral("squareshape.split.3x3"), QStringLiteral("zoom-pixels")},
        {QStringLiteral("drop.halffull"), QStringLiteral("blurimage")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("lineweight"), QStringLiteral("edit-line-width")},
        {QStringLiteral("square.grid.3x3"), QStringLiteral("grid-rectangular")},
        {QStringLiteral("textformat"), QStringLiteral("font")},
        {QStringLiteral("bold"), QStringLiteral("format-text-bold")},
        {QStringLiteral("italic"), QStringLiteral("format-text-italic")},
        {QStringLiteral("underline"), QStringLiteral("format-text-underline")},
        {QStringLiteral("text.alignleft"), QStringLiteral("format-justify-left")},
        {QStringLiteral("text.aligncenter"), QStringLiteral("format-justify-center")},
        {QStringLiteral("text.alignright"), QStringLiteral("format-justify-right")},
        {QStringLiteral("text.justify"), QStringLiteral("format-justify-fill")},
        // Toasts.
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        // Playback of animated images.
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        // Settings tabs.
        {QStringLiteral("gearshape"), QStringLiteral("configure")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("download")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("image-x-generic")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
        // Model components.
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
    };
    return names;
}

bool paletteIsDark()
{
    // Lightness runs from 0 to 255, so 128 splits it in half: a window colour of #202020 has 32
    // and counts as dark, #efefef has 239 and counts as light. The palette is read anew on each
    // call, so an icon fetched before a palette change keeps its old variant until it is fetched
    // again.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

QString symbolIconName(const QString &symbol)
{
    // value() gives an empty string for a missing key and, unlike operator[] on a non-const hash,
    // adds nothing to the table.
    return iconNames().value(symbol);
}

// Skips the theme altogether and leaves the choice of variant to the caller, so either one can be
// had whatever the current palette is.
QIcon bundledSymbolIcon(const QString &symbol, bool dark)
{
    const QString name = symbolIconName(symbol);
    if (name.isEmpty())
        return {};
    // Both places are filled in one arg() call. "rotate.left" with `dark` set gives a path that
    // ends in "dark/object-rotate-left.svg".
    const QString path = QStringLiteral(":/ostrani/symbols/%1/%2.svg")
                             .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), name);
    // A QIcon made from a path is not null even when the file is missing; it would merely draw
    // nothing. The check turns a name without a bundled file into a null icon, which callers can
    // detect.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QIcon symbolIcon(const QString &symbol)
{
    const QString name = symbolIconName(symbol);
    if (name.isEmpty())
        return {};
    // The theme comes first so that the icons match the rest of the desktop. The light or dark
    // choice below applies to the bundled icons only; a theme icon is taken as the theme supplies
    // it.
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return bundledSymbolIcon(symbol, paletteIsDark());
}

QList<QString> knownSymbols()
{
    // The order is that of the hash, which is arbitrary and can differ between runs, so a caller
    // that needs a stable list has to sort it.
    return iconNames().keys();
}
