#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVariantAnimation;
class ReduceMotion;
class ThumbnailCollectionView;
class WorkspaceStore;

// The band under the viewer with the opened images as a strip of thumbnails.
// Expanded: a header with the position text, the strip (1 to 5 rows), a
// resize edge along the top and a collapse button; collapsed: one slim bar
// with the position text and an expand button. Both states follow the
// shared preference showsFilmstrip, the strip's rows the shared preference
// filmstripHeight, so every window follows a change made in one.
//
// Dragging the top edge follows the pointer (0 to 392 points); the release
// settles with a spring on the row height nearest to where the drag would
// come to rest, or collapses the panel at 0, keeping the stored height.
class FilmstripPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int headerHeight = 20;
    static constexpr int collapsedHeight = 24;
    static constexpr int edgeHeight = 8;

    FilmstripPanel(WorkspaceStore &store, ReduceMotion &motion, QWidget *parent = nullptr);

    ThumbnailCollectionView *strip() const { return m_strip; }
    QWidget *resizeEdge() const { return m_edge; }
    // The strip's height now: the live drag height while one is set, else the
    // stored preference's rows.
    double stripHeight() const;
    std::optional<double> dragHeight() const { return m_dragHeight; }
    QVariantAnimation *settling() const { return m_settling; }
    // Showing or hiding the strip: the panel's height and the incoming
    // content's opacity over 0.2 s.
    QVariantAnimation *toggling() const { return m_toggling; }

    // The resize drag, in points downwards from where it began; `time` in
    // milliseconds (the events' timestamps).
    void beginResize();
    void resizeBy(double down, qint64 time);
    void endResize(double down, qint64 time);
    // Settles on the row height nearest to `proposed`, or collapses.
    void settle(double proposed);
    // The "Filmstrip Rows" adjustment: one row more or less, never collapsing.
    void adjustRows(int change);

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void toggle();
    void applyHeight();
    // The header, the strip and the collapsed bar.
    QList<QWidget *> contents() const;

    QPointer<WorkspaceStore> m_store;
    ReduceMotion &m_motion;
    QWidget *m_header;
    QLabel *m_position;
    QLabel *m_collapsedPosition;
    QWidget *m_collapsed;
    QToolButton *m_toggle;
    QWidget *m_edge;
    ThumbnailCollectionView *m_strip;
    QVariantAnimation *m_settling;
    QVariantAnimation *m_toggling;
    // What follow() showed last; none before the first time.
    std::optional<bool> m_shownExpanded;
    std::optional<double> m_dragStartHeight;
    std::optional<double> m_dragHeight;
    std::optional<double> m_pressY;
    // Recent drag positions (time in ms, translation) for the release speed.
    QList<QPair<qint64, double>> m_samples;
};
