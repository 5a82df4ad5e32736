/*
 * Marks a widget with a dynamic property and has Qt's accessibility factory give marked widgets an
 * interface with no role, no text and an invisible state.
 */
#include "chrome/views/HiddenFromAccessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

constexpr char hiddenProperty[] = "ostraniHiddenFromAccessibility";

class HiddenWidget final : public QAccessibleWidget
{
public:
    explicit HiddenWidget(QWidget *widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface *hiddenWidget(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->property(hiddenProperty).toBool())
        return new HiddenWidget(static_cast<QWidget *>(object));
    // Null lets Qt go on to its other factories, so unmarked widgets keep their usual interface.
    return nullptr;
}

} // namespace

namespace HiddenFromAccessibility {

void hide(QWidget &widget)
{
    // The static initialiser runs once, so hiding many widgets installs one factory.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenWidget);
        return true;
    }();
    Q_UNUSED(installed);
    widget.setProperty(hiddenProperty, true);
}

} // namespace HiddenFromAccessibility
