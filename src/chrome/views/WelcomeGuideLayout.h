#pragma once

#include <QList>
#include <QRectF>

// Where the welcome guide puts its callouts: a pure function of the buttons'
// centres, the labels' widths and the strip's width.
//
// Callouts are placed in the order given (left to right) in two lanes, the
// first at y 22 and the second at y 56, each label 18 pixels tall. A label
// starts centred under its button, kept 8 pixels from the left edge and,
// where it can, from the right one. It goes to the first lane, else the
// second, else the first and then the second again shifted right past the
// labels already there. A place counts when the label ends 8 pixels before
// the right edge, its centre is within 24 pixels of its button's and it
// keeps 8 pixels from every label in its lane. A callout with no place is
// left out; the later ones are still tried.
namespace WelcomeGuideLayout {

constexpr double firstLaneY = 22;
constexpr double secondLaneY = 56;
constexpr double labelHeight = 18;
constexpr double margin = 8;
constexpr double maximumOffset = 24;

struct Callout
{
    // The button's horizontal centre in the strip.
    double centre = 0;
    double labelWidth = 0;
};

struct Placement
{
    // The callout's position in the list given.
    int index = 0;
    QRectF label;
    friend bool operator==(const Placement &, const Placement &) = default;
};

QList<Placement> place(const QList<Callout> &callouts, double stripWidth);

} // namespace WelcomeGuideLayout
