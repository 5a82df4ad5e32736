#pragma once

#include "compression/queue/views/CompressionJobsModel.h"
#include "compression/service/CompressionJob.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QPointer>
#include <QStyledItemDelegate>

class CompressionThumbnails;
class QAbstractItemView;
class QTimer;

// Draws the cells of the job list: the thumbnail and file name, the status
// (text, a spinner while compressing, a green check, a red triangle), and
// the sizes and savings on one line in their colours, in the list's font.
// Texts come from the model; the list makes its size columns wide enough for
// their longest texts (columnWidth()).
class CompressionJobDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum class Tone { primary, secondary, green };

    // The height of a row: the thumbnail frame and a margin.
    static constexpr int rowHeight = 34;
    // Space left and right of a cell's content.
    static constexpr int cellPadding = 4;

    // The after cell is primary with a result, else dimmed (estimates and
    // dashes).
    static Tone afterTone(const CompressionJob &job);
    // The savings cell is green for a completed job that saved something
    // visible, else dimmed.
    static Tone savingsTone(const CompressionJob &job);
    // The width of the status, before, after or savings column: its
    // natural width, or more when the longest text it shows ("Already
    // optimized", an estimate of hundreds of megabytes, "Skipped: no
    // savings") needs more in a font of these metrics.
    static int columnWidth(CompressionJobsModel::Column column, const QFontMetrics &metrics);

    CompressionJobDelegate(CompressionJobsModel &model, CompressionThumbnails &thumbnails, QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    void paintName(QPainter *painter, const QStyleOptionViewItem &option, const CompressionJob &job) const;
    void paintStatus(QPainter *painter, const QStyleOptionViewItem &option, const CompressionJob &job) const;
    void paintText(QPainter *painter, const QStyleOptionViewItem &option, const QString &text, Tone tone,
                   Qt::Alignment alignment) const;

    CompressionJobsModel &m_model;
    CompressionThumbnails &m_thumbnails;
    QPointer<QAbstractItemView> m_view;
    QTimer *m_spin;
    QElapsedTimer m_spinClock;
};
