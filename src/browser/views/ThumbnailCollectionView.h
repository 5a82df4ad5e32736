#pragma once

#include "browser/ImageDragData.h"
#include "browser/ThumbnailLayout.h"
#include "browser/ThumbnailPress.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QPointer>

#include <memory>
#include <optional>

class QMenu;
class QRubberBand;
class QTimer;
class TransferFiles;
class ThumbnailCollectionModel;
class WorkspaceStore;

// The thumbnails of a workspace's images: the grid (vertical scrolling, the
// store's thumbnail size, names) or the filmstrip (horizontal scrolling,
// 80 × 72 cells in as many rows as its height holds). One painted view over
// the collection model, laid out, hit tested and stepped by ThumbnailLayout;
// no widget per item. Every action goes to the store.
class ThumbnailCollectionView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    ThumbnailCollectionView(WorkspaceStore &store, bool grid, QWidget *parent = nullptr);
    ~ThumbnailCollectionView() override;

    ThumbnailCollectionModel &model() const { return *m_model; }
    ThumbnailLayout layout() const;
    // The content offset shown at the viewport's top-left corner.
    QPointF scrollOffset() const;
    // The context menu for item `index` (none: empty space); selects an
    // unselected item alone first.
    QMenu *contextMenu(std::optional<int> index);
    // Runs a key as the collection does; false when it is not the
    // collection's.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // Select All of the menu and the keys: the collection shows an image and
    // the store is idle with no markup session open.
    bool canSelectAll() const;
    // Where item `row` is drawn, in viewport coordinates.
    QRect itemRect(int row) const;
    // The accessibility press of an item: selects it alone.
    void pressItem(const QString &id);

    // The window's Copy command while the collection has focus: the selected
    // images go to the clipboard, when they can.
    Q_INVOKABLE bool canCopy() const;

public Q_SLOTS:
    // The window's Move to Trash while the collection has focus.
    void moveToTrash();
    void copy();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Selects the items that the band from where it started to `end` touches
    // (none for a band too short to be a drag).
    void followBand(const QPoint &end);
    void updateGeometry();
    void rowsInViewChanged();
    void scrollToActive();
    void saveScrollPosition();
    std::optional<int> indexAt(QPoint viewportPoint) const;
    QPointF toContent(QPoint viewportPoint) const;
    void startDrag(int index);
    void paintCell(QPainter &painter, int row, const QRectF &cell);
    // The picture scaled once to the size it is drawn at, kept while its
    // row is in view, so that repaints only copy pixels.
    QImage scaledPicture(const QString &id, const QImage &picture, const QSizeF &size);

    struct Scaled
    {
        qint64 source = 0;
        QSize size;
        QImage image;
    };
    QHash<QString, Scaled> m_scaled;

    QPointer<WorkspaceStore> m_store;
    bool m_grid;
    ThumbnailCollectionModel *m_model;
    ThumbnailPress m_press;
    QRubberBand *m_rubberBand = nullptr;
    QTimer *m_scrollRest = nullptr;
    // The files rendered for the last drag and given to a receiver, kept
    // until the next drag so that the receiver can still read them.
    std::shared_ptr<const ImageDragData::Handed> m_draggedFiles;
    std::optional<QPoint> m_bandStart;
    std::optional<QString> m_lastActive;
    bool m_pendingScroll = true;
    bool m_restoring = true;
};
