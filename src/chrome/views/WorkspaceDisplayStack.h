#pragma once

#include <QList>
#include <QWidget>

class DisplayFade;
class QGraphicsOpacityEffect;
class ReduceMotion;
class StatusHUD;
class ToastView;
class WorkspaceStore;

// The column of status displays at the bottom centre of a workspace
// window's main area: the toast on top, then one display for each kind of
// running work (opening, preparing images, moving or restoring files,
// recognising or translating text, saving). Each display is there exactly
// while the store state it reflects holds; its buttons only ask the store
// to stop the work. Displays enter and leave with a slide from the bottom
// and a fade, or a plain fade under Reduce Motion.
//
// The stack places itself in its parent and covers only the rectangle of
// its displays, so clicks beside them reach the views below.
class WorkspaceDisplayStack : public QWidget
{
    Q_OBJECT

public:
    enum class Display { toast, opening, preparing, files, text, saving };

    static constexpr int bottomPadding = 20;
    static constexpr int spacing = 8;
    static constexpr int transitionMilliseconds = 200;

    // `store` and `motion` must outlive the stack.
    WorkspaceDisplayStack(WorkspaceStore &store, ReduceMotion &motion, QWidget *parent);
    ~WorkspaceDisplayStack() override;

    // The displays present, top to bottom; displays still fading out after
    // their state ended are not among them.
    QList<StatusHUD *> displays() const;
    // The display of `kind`, when it is present.
    StatusHUD *display(Display kind) const;
    ToastView *toastView() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Item
    {
        Display kind;
        StatusHUD *hud;
        DisplayFade *fade;
        QGraphicsOpacityEffect *opacity;
        // Where the display sits when fully shown, in the parent's
        // coordinates, shadow margins included.
        QRect frame;
    };

    void refresh();
    bool isWanted(Display kind) const;
    StatusHUD *makeDisplay(Display kind);
    void updateDisplay(Display kind, StatusHUD *hud);
    void enter(Display kind, StatusHUD *hud);
    void leave(int index);
    void relayout();
    void place(const Item &item);

    WorkspaceStore &m_store;
    ReduceMotion &m_motion;
    // Present displays in the order of Display.
    QList<Item> m_items;
    QList<Item> m_leaving;
};
