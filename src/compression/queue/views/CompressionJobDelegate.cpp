/*
 * Draws the job list's cells by hand: paint() lets the style draw only the item panel, fetches the
 * row's job from the model and passes it to the painter for its column. Text colours go through
 * toneColor(), so selection overrides them in one place. A running job animates itself: painting
 * its spinner starts a one-shot timer, whose timeout repaints the viewport and so paints the
 * spinner again. columnWidth() measures sample jobs with the same text functions that paint()
 * uses, so widths and cells agree.
 */
#include "compression/queue/views/CompressionJobDelegate.h"

#include "chrome/views/SymbolIcons.h"
#include "compression/queue/CompressionJobText.h"
#include "compression/queue/views/CompressionJobsModel.h"
#include "compression/queue/views/CompressionThumbnails.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

const QColor green(0x28, 0xa7, 0x45);
const QColor red(0xd7, 0x26, 0x1e);

// Selection wins over the tone: a green or dimmed text could be hard to read on the highlight
// colour, so a selected row uses HighlightedText for all its texts.
QColor toneColor(const QStyleOptionViewItem &option, CompressionJobDelegate::Tone tone)
{
    if (option.state & QStyle::State_Selected)
        return option.palette.color(QPalette::HighlightedText);
    switch (tone) {
    case CompressionJobDelegate::Tone::primary:
        return option.palette.color(QPalette::Text);
    case CompressionJobDelegate::Tone::secondary:
        return option.palette.color(QPalette::PlaceholderText);
    case CompressionJobDelegate::Tone::green:
        return green;
    }
    return option.palette.color(QPalette::Text);
}

// Takes the padding off the left and right only: a cell 100 px wide leaves 92 px for its content,
// at full height.
QRect contentRect(const QStyleOptionViewItem &option)
{
    return option.rect.adjusted(CompressionJobDelegate::cellPadding, 0, -CompressionJobDelegate::cellPadding, 0);
}

} // namespace

CompressionJobDelegate::Tone CompressionJobDelegate::afterTone(const CompressionJob &job)
{
    return job.afterBytes ? Tone::primary : Tone::secondary;
}

CompressionJobDelegate::Tone CompressionJobDelegate::savingsTone(const CompressionJob &job)
{
    return job.status == CompressionJob::Status::completed && !CompressionJobText::hasNegligibleSavings(job)
             ? Tone::green
             : Tone::secondary;
}

// Works without a view or real jobs: the sample texts are measured in the given font, so a
// translation or a larger font widens the column by itself.
int CompressionJobDelegate::columnWidth(CompressionJobsModel::Column column, const QFontMetrics &metrics)
{
    using Status = CompressionJob::Status;
    // Jobs whose texts are the longest each column shows.
    CompressionJob large(QUrl(), nullptr);
    large.beforeBytes = 999'400'000;
    large.status = Status::waiting;
    large.estimate = CompressionEstimate{988'000'000, std::nullopt};
    CompressionJob optimized(QUrl(), nullptr);
    optimized.beforeBytes = 1'000'000;
    optimized.status = Status::waiting;
    optimized.estimate = CompressionEstimate{std::nullopt, std::nullopt};
    // Copied from the job above so that only the estimate differs: 1,000 of 1,000,000 bytes, a
    // saving of 99.9%.
    CompressionJob estimated = optimized;
    estimated.estimate = CompressionEstimate{1'000, std::nullopt};

    int natural = 80;
    QStringList texts;
    switch (column) {
    case CompressionJobsModel::status:
        natural = 110;
        for (const Status status : Status::allCases())
            texts.append(CompressionJobText::statusTitle(status));
        break;
    case CompressionJobsModel::before:
        texts = {CompressionJobText::beforeSizeText(large)};
        break;
    case CompressionJobsModel::after:
        texts = {CompressionJobText::afterSizeText(large)};
        break;
    case CompressionJobsModel::savings:
        texts = {CompressionJobText::savingsText(optimized), CompressionJobText::savingsText(estimated)};
        break;
    // These two have no sample texts and get the plain 80.
    case CompressionJobsModel::name:
    case CompressionJobsModel::columns:
        return natural;
    }
    int widest = 0;
    for (const QString &text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // The padding that contentRect() takes off is added back, with 2 px to spare, so that the
    // longest text is not elided. A text of 120 px gives 130; one of 60 px gives 70, and the
    // natural 80 wins.
    return std::max(natural, widest + 2 * cellPadding + 2);
}

CompressionJobDelegate::CompressionJobDelegate(CompressionJobsModel &model, CompressionThumbnails &thumbnails,
                                               QAbstractItemView *view)
    : QStyledItemDelegate(view), m_model(model), m_thumbnails(thumbnails), m_view(view), m_spin(new QTimer(this))
{
    // One shot for each frame: paintStatus() starts it again while a running row is painted, so
    // the animation ends by itself once no such row is drawn.
    m_spin->setSingleShot(true);
    m_spin->setInterval(80);
    // The update covers the whole viewport, so one timer serves all running rows.
    connect(m_spin, &QTimer::timeout, this, [this] {
        if (m_view)
            m_view->viewport()->update();
    });
    // Spinner angles come from this clock and not from a count of frames, so extra repaints do not
    // speed it up.
    m_spinClock.start();
}

QSize CompressionJobDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // With a font 16 px high the row stays at 34; one of 30 px needs 36, so large fonts are not
    // cut off.
    size.setHeight(std::max(rowHeight, option.fontMetrics.height() + 6));
    return size;
}

void CompressionJobDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    // The copy is filled from the model for the panel, and its text is cleared because the cell's
    // text is drawn below. The painters get the untouched option.
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    // A row without a job keeps just its background.
    const CompressionJob *job = m_model.job(index.row());
    if (!job)
        return;
    // The painters below change font, pen, brush, clip and render hints. Saving here and restoring
    // at the end keeps those changes out of the next cell, since a view paints its cells with one
    // painter.
    painter->save();
    switch (CompressionJobsModel::Column(index.column())) {
    case CompressionJobsModel::name:
        paintName(painter, option, *job);
        break;
    case CompressionJobsModel::status:
        paintStatus(painter, option, *job);
        break;
    case CompressionJobsModel::before:
        paintText(painter, option, CompressionJobText::beforeSizeText(*job), Tone::primary, Qt::AlignRight);
        break;
    case CompressionJobsModel::after:
        paintText(painter, option, CompressionJobText::afterSizeText(*job), afterTone(*job), Qt::AlignRight);
        break;
    case CompressionJobsModel::savings:
        paintText(painter, option, CompressionJobText::savingsText(*job), savingsTone(*job), Qt::AlignRight);
        break;
    case CompressionJobsModel::columns:
        break;
    }
    painter->restore();
}

void CompressionJobDelegate::paintText(QPainter *painter, const QStyleOptionViewItem &option, const QString &text,
                                       Tone tone, Qt::Alignment alignment) const
{
    const QRect area = contentRect(option);
    painter->setFont(option.font);
    painter->setPen(toneColor(option, tone));
    // Measured with the option's metrics, which fit the text only because the painter was given
    // the option's font above.
    const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, area.width());
    painter->drawText(area, int(alignment | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

void CompressionJobDelegate::paintName(QPainter *painter, const QStyleOptionViewItem &option,
                                       const CompressionJob &job) const
{
    const QRect area = contentRect(option);
    const int side = CompressionThumbnails::frameSide;
    // QRect::center() rounds up the page for even heights: a row from 0 with height 34 gives 16,
    // so the 1 brings the frame's middle to 17.
    const QRect frame(area.left(), area.center().y() - side / 2 + 1, side, side);
    // The thumbnail is asked for in device pixels, so it stays sharp on a dense display while the
    // layout here remains in logical pixels.
    const double scale = painter->device()->devicePixelRatioF();
    const std::optional<QImage> image = m_thumbnails.image(job, CompressionThumbnails::pixelSize(scale));
    if (image && !image->isNull()) {
        // Fits the whole image into the square and centres it: a 4:3 image fills the width and
        // leaves an eighth of the side free above and below.
        QSizeF fitted = QSizeF(image->size()).scaled(QSizeF(side, side), Qt::KeepAspectRatio);
        const QRectF target(frame.left() + (side - fitted.width()) / 2, frame.top() + (side - fitted.height()) / 2,
                            fitted.width(), fitted.height());
        QPainterPath rounded;
        rounded.addRoundedRect(target, 2, 2);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setClipPath(rounded);
        painter->drawImage(target, *image);
        // The clip must go before the file name is drawn, or the text outside the thumbnail would
        // vanish.
        painter->setClipping(false);
    } else {
        const QIcon placeholder = symbolIcon(QStringLiteral("photo"));
        const QSize natural(16, 16);
        placeholder.paint(painter, QRect(frame.center() - QPoint(natural.width() / 2, natural.height() / 2), natural),
                          Qt::AlignCenter, QIcon::Disabled);
    }
    QRect text = area;
    // QRect::right() is the last pixel inside the frame, so 1 leads to its true edge and 8 is the
    // gap.
    text.setLeft(frame.right() + 1 + 8);
    painter->setFont(option.font);
    painter->setPen(toneColor(option, Tone::primary));
    // Elided in the middle, so that a long name keeps both its start and its extension.
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(job.source.fileName(), Qt::ElideMiddle, text.width()));
}

void CompressionJobDelegate::paintStatus(QPainter *painter, const QStyleOptionViewItem &option,
                                         const CompressionJob &job) const
{
    const QRect area = contentRect(option);
    const int mark = 16;
    const QRectF badge(area.left(), area.center().y() - mark / 2.0 + 0.5, mark, mark);
    painter->setRenderHint(QPainter::Antialiasing);
    switch (job.status) {
    case CompressionJob::Status::running: {
        // An indeterminate spinner: an arc that turns while the row shows.
        const double turn = double(m_spinClock.elapsed() % 1000) / 1000.0;
        QPen pen(option.palette.color(QPalette::PlaceholderText), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus turns it
        // clockwise: 0.25 gives -1440, or -90 degrees. The span of 270 degrees leaves a quarter
        // open, and the inset keeps the thick pen inside the badge.
        painter->drawArc(badge.adjusted(2, 2, -2, -2), int(-turn * 360 * 16), 270 * 16);
        // Starting an active timer would restart its 80 ms, so with several running rows only the
        // first one painted starts it.
        if (!m_spin->isActive())
            m_spin->start();
        return;
    }
    case CompressionJob::Status::completed: {
        painter->setPen(Qt::NoPen);
        painter->setBrush(green);
        painter->drawEllipse(badge);
        QPen check(Qt::white, 2);
        check.setCapStyle(Qt::RoundCap);
        check.setJoinStyle(Qt::RoundJoin);
        painter->setPen(check);
        painter->setBrush(Qt::NoBrush);
        const QPointF origin = badge.topLeft();
        // The points are fixed offsets within a badge of 16 px; they do not follow a change of
        // `mark`.
        painter->drawPolyline(QPolygonF{origin + QPointF(4.5, 8.5), origin + QPointF(7, 11), origin + QPointF(11.5, 5.5)});
        return;
    }
    case CompressionJob::Status::failed: {
        QPainterPath triangle;
        triangle.moveTo(badge.center().x(), badge.top() + 1);
        triangle.lineTo(badge.right() - 0.5, badge.bottom() - 1);
        triangle.lineTo(badge.left() + 0.5, badge.bottom() - 1);
        triangle.closeSubpath();
        painter->fillPath(triangle, red);
        painter->setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        const double x = badge.center().x();
        painter->drawLine(QPointF(x, badge.top() + 6), QPointF(x, badge.top() + 10));
        // The round cap turns this single point into the dot of the exclamation mark.
        painter->drawPoint(QPointF(x, badge.top() + 12.5));
        return;
    }
    // Statuses without a mark of their own show their title, and so would a status added later.
    default:
        paintText(painter, option, CompressionJobText::statusTitle(job.status), Tone::secondary, Qt::AlignLeft);
        return;
    }
}
