#pragma once

class QWidget;

// Keeps decorative widgets (a symbol beside a text, a display that only
// repeats what the window already says) out of what assistive technologies
// read: their accessible object reports itself invisible.
namespace HiddenFromAccessibility {

// Call before anything asks for the widget's accessible object, best in
// the constructor that makes it.
void hide(QWidget &widget);

} // namespace HiddenFromAccessibility
