#pragma once

#include <QByteArray>
#include <QList>

// Property lists for tests.
namespace PropertyListFixtures {

// A binary property list written by an independent writer (Python's
// plistlib), holding:
//   defaultView "Grid", askBeforeTrash false, filmstripHeight 120.5,
//   eraseBrushDiameter 40 (integer), unknownKey "x",
//   markupStyle {red 1.0, green 0.5, blue 0, alpha 1, lineWidth 3,
//                fontSize 18, blockSize 12},
//   name "Zoë ✓" (UTF-16), list [1, -2, true, data 00 01].
QByteArray independentBinary();

// A binary property list of the given encoded objects (marker byte and
// payload each; references inside them are one byte wide), with the offset
// table and trailer filled in; `top` is the index of the top object.
QByteArray binary(const QList<QByteArray> &objects, int top = 0);

// An XML property list whose <plist> element holds `body`.
QByteArray xml(const QByteArray &body);

} // namespace PropertyListFixtures
