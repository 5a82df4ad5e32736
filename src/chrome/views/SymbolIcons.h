#pragma once

#include <QIcon>
#include <QList>
#include <QString>

// The program's symbols (the names its toolbar, bars and toasts use, such as
// "rotate.left") as desktop icons. A symbol is drawn from the desktop's icon
// theme under its freedesktop name; when the theme lacks it, from the Breeze
// icon bundled with the program, light or dark to suit the palette. Main
// thread only.

// The icon of `symbol`; a null icon for a symbol the program does not know.
QIcon symbolIcon(const QString &symbol);
// The freedesktop icon name of `symbol`; empty for an unknown one.
QString symbolIconName(const QString &symbol);
// The bundled icon of `symbol` alone, light or dark; null for an unknown one.
QIcon bundledSymbolIcon(const QString &symbol, bool dark);
// Every symbol the program knows.
QList<QString> knownSymbols();
