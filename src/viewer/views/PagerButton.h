#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// One round paging button of the edge pager: a chevron on a translucent
// round backdrop with a thin border and a soft shadow. It fades in and out
// instead of hiding, so that an available button stays reachable by
// assistive tools while it does not show; a button that does not show lets
// the pointer through to the canvas. It never takes the keyboard focus.
class PagerButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Direction { previous, next };

    // `title` is the tooltip and the accessible name.
    PagerButton(Direction direction, const QString &title, QWidget *parent = nullptr);

    // Fades in or out; only a shown button takes the pointer.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    bool isHovering() const { return m_hovering; }
    // Where the circle lies inside the button.
    QRectF circle() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void hoveringChanged(bool hovering);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovering(bool hovering);

    Direction m_direction;
    bool m_shown = false;
    bool m_hovering = false;
    double m_opacity = 0;
    QVariantAnimation m_fade;
};
