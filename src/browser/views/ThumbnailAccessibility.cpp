/*
 * Presents a thumbnail view to assistive technology as a list of buttons, created when they are
 * first asked for. The list interface makes an item for an image identifier, registers it with Qt
 * and remembers the registration. An item stores no row: it looks its identifier up in the model
 * at each query, so it follows its image through reordering and turns invalid once the image is
 * gone. Both kinds hold guarded pointers to the view, as an interface may be queried after the
 * view is destroyed.
 */
#include "ThumbnailAccessibility.h"

#include "browser/ThumbnailCollectionModel.h"
#include "browser/views/ThumbnailCollectionView.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

// One thumbnail, followed by its image's identifier so that it keeps
// standing for the same image while rows move.
class ThumbnailItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ThumbnailItemAccessible(ThumbnailCollectionView *view, QString id) : m_view(view), m_id(std::move(id)) {}

    // Covers both ways to lose the thumbnail: the view is gone, or the model no longer has the
    // image and row() gives -1.
    bool isValid() const override { return m_view && row() >= 0; }
    // A thumbnail is painted and has no QObject. Qt therefore can't find this interface through an
    // object, and child() has to register it.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        const QModelIndex index = m_view->model().index(row());
        switch (kind) {
        case QAccessible::Name:
            return index.data(Qt::DisplayRole).toString();
        case QAccessible::Value:
            return index.data(Qt::AccessibleTextRole).toString();
        case QAccessible::Description:
            return index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        // Checked before the model is read, since a missing image has no row to build an index
        // from.
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QModelIndex index = m_view->model().index(row());
        state.selectable = true;
        state.selected = index.data(ThumbnailCollectionModel::selectedRole).toBool();
        state.active = index.data(ThumbnailCollectionModel::activeRole).toBool();
        const QRect rect = m_view->itemRect(row());
        // itemRect() is relative to the viewport, so a thumbnail scrolled out of it no longer
        // meets the viewport's own rectangle.
        state.offscreen = !m_view->viewport()->rect().intersects(rect);
        state.invisible = !m_view->isVisible();
        return state;
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_view->itemRect(row());
        // Accessibility rectangles are in screen coordinates.
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Without this answer Qt would not find the press action.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && m_view)
            m_view->pressItem(m_id);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    int row() const { return m_view ? m_view->model().rowOf(m_id) : -1; }

private:
    QPointer<ThumbnailCollectionView> m_view;
    QString m_id;
};

// The collection: a list whose children are its thumbnails, in order.
class ThumbnailCollectionAccessible : public QAccessibleWidget
{
public:
    explicit ThumbnailCollectionAccessible(ThumbnailCollectionView *view)
        : QAccessibleWidget(view, QAccessible::List), m_view(view)
    {
    }

    ~ThumbnailCollectionAccessible() override
    {
        // The registry keeps the items alive, so the list has to delete what it registered.
        for (const QAccessible::Id id : std::as_const(m_items))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return m_view ? m_view->model().rowCount() : 0; }

    QAccessibleInterface *child(int index) const override
    {
        if (!m_view || index < 0 || index >= childCount())
            return nullptr;
        const QString id = m_view->model().ids().value(index);
        if (const auto found = m_items.constFind(id); found != m_items.cend()) {
            // The registry may have dropped an interface whose number is still remembered here. In
            // that case a new one is made below and its number replaces the old entry.
            if (QAccessibleInterface *item = QAccessible::accessibleInterface(*found))
                return item;
        }
        auto *item = new ThumbnailItemAccessible(m_view, id);
        // Registering hands the item to Qt's registry. The number is kept to find it again and to
        // delete it in the destructor.
        m_items.insert(id, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *item = dynamic_cast<const ThumbnailItemAccessible *>(child);
        // Children that aren't thumbnails, such as scroll bars, are left to the base class. A
        // thumbnail whose image is gone gives -1.
        return item ? item->row() : QAccessibleWidget::indexOfChild(child);
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!m_view)
            return nullptr;
        // The point comes in screen coordinates and the item rectangles are in the viewport's. The
        // search goes through the rows in order and ends at the first hit.
        const QPoint point = m_view->viewport()->mapFromGlobal(QPoint(x, y));
        for (int row = 0; row < childCount(); ++row) {
            if (m_view->itemRect(row).contains(point))
                return child(row);
        }
        return QAccessibleWidget::childAt(x, y);
    }

private:
    QPointer<ThumbnailCollectionView> m_view;
    // Interfaces made so far, by image identifier; the registry owns them.
    mutable QHash<QString, QAccessible::Id> m_items;
};

QAccessibleInterface *collectionFactory(const QString &className, QObject *object)
{
    // The cast below relies on this name. Qt also offers the names of base classes, so a subclass
    // of the view is matched as well.
    if (className == QLatin1String("ThumbnailCollectionView") && object && object->isWidgetType())
        return new ThumbnailCollectionAccessible(static_cast<ThumbnailCollectionView *>(object));
    return nullptr;
}

} // namespace

void installThumbnailAccessibility()
{
    // The static initialiser runs once, so each view's constructor can call this.
    static const bool installed = [] {
        QAccessible::installFactory(collectionFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
