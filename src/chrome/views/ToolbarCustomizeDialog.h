#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class ToolbarLayout;

// What the customising dialog shows for one toolbar item.
struct ToolbarItemDescription
{
    QString identifier;
    QString label;
    QIcon icon;
};

// The dialog in which the user arranges a toolbar, window-modal over its
// window. On the left every allowed item in the layout's order, the two
// spacers included; items already in the toolbar are greyed out, since an
// item appears once while spacers may appear any number of times. On the
// right the toolbar's arrangement, which the user edits with Add (or a
// double-click, or Return in the left list), Remove (or Delete), Move Up and
// Move Down or by dragging, and Restore Defaults. OK applies the arrangement
// to the layout, and so to every window; Cancel and closing change nothing.
//
// Show it with open(); it keeps a guarded reference to the layout and
// applies nothing once the layout is gone.
class ToolbarCustomizeDialog : public QDialog
{
    Q_OBJECT

public:
    // `items` describe the layout's allowed items; the spacers are described
    // here. An allowed identifier without a description shows as itself.
    ToolbarCustomizeDialog(ToolbarLayout &layout, const QList<ToolbarItemDescription> &items, QWidget *window);

    // The arrangement as edited so far.
    QStringList arrangement() const;

    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListWidgetItem *makeEntry(const QString &identifier) const;
    void setArrangement(const QStringList &identifiers);
    void addChosenItem();
    void removeCurrentItem();
    void moveCurrentItem(int offset);
    void updateStates();

    QPointer<ToolbarLayout> m_layout;
    QHash<QString, ToolbarItemDescription> m_descriptions;
    QListWidget *m_available;
    QListWidget *m_toolbar;
    QPushButton *m_add;
    QPushButton *m_remove;
    QPushButton *m_moveUp;
    QPushButton *m_moveDown;
};
