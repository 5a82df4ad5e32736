/*
 * Keeps a copy of the queue's jobs and turns each published list into row removals, moves,
 * insertions and updates. follow() first drops the rows that left, then walks the new list from
 * the top, so that the rows above the current one already match it. Cells are answered from the
 * copy, never from the queue, because a view must see rows change only between the matching begin
 * and end calls.
 */
#include "compression/queue/views/CompressionJobsModel.h"

#include "compression/queue/CompressionJobText.h"
#include "compression/queue/CompressionQueue.h"

#include <QSet>

#include <algorithm>

namespace {

// What a row shows of its job; equal records need no repaint.
bool showsTheSame(const CompressionJob &a, const CompressionJob &b)
{
    // A field that a cell or tooltip starts to use must be added here, or its changes will not
    // reach the view. Records that compare equal are not copied either, so job() can hand out
    // older values of fields left out here. The id is matched by the caller.
    return a.source == b.source && a.status == b.status && a.beforeBytes == b.beforeBytes
        && a.afterBytes == b.afterBytes && a.message == b.message && a.estimate == b.estimate
        && a.outputURL == b.outputURL && a.sourceVersion == b.sourceVersion;
}

} // namespace

CompressionJobsModel::CompressionJobsModel(CompressionQueue &queue, QObject *parent)
    : QAbstractTableModel(parent), m_queue(&queue), m_jobs(queue.jobs())
{
    connect(&queue, &CompressionQueue::jobsChanged, this, &CompressionJobsModel::follow);
}

void CompressionJobsModel::follow()
{
    if (!m_queue)
        return;
    const QList<CompressionJob> &next = m_queue->jobs();
    QSet<QUuid> kept;
    for (const CompressionJob &job : next)
        kept.insert(job.id);
    // Rows whose job left, from the bottom up.
    for (qsizetype row = m_jobs.size() - 1; row >= 0; --row) {
        if (!kept.contains(m_jobs[row].id)) {
            beginRemoveRows({}, int(row), int(row));
            m_jobs.removeAt(row);
            endRemoveRows();
        }
    }
    // New jobs where they stand; jobs that stay keep their order.
    for (qsizetype row = 0; row < next.size(); ++row) {
        // Every row above this one already equals the new list, so only this row and those below
        // it need a look.
        if (row < m_jobs.size() && m_jobs[row].id == next[row].id) {
            if (!showsTheSame(m_jobs[row], next[row])) {
                m_jobs[row] = next[row];
                Q_EMIT dataChanged(index(int(row), 0), index(int(row), columns - 1));
            }
            continue;
        }
        const auto moved = std::find_if(m_jobs.begin() + row, m_jobs.end(),
                                        [&](const CompressionJob &job) { return job.id == next[row].id; });
        if (moved != m_jobs.end()) {
            // Reordered: move the row up to its place.
            const int from = int(moved - m_jobs.begin());
            // The row always moves up, since the search began at `row`; that keeps the destination
            // valid for beginMoveRows() and equal to the index QList::move() takes. From A, B, C
            // to C, A, B only C moves, from 2 to 0, and the others then match.
            beginMoveRows({}, from, from, {}, int(row));
            m_jobs.move(from, row);
            endMoveRows();
            // A job that moved may have changed as well, so its record is replaced and reported
            // without comparing.
            m_jobs[row] = next[row];
            Q_EMIT dataChanged(index(int(row), 0), index(int(row), columns - 1));
            continue;
        }
        // New jobs: the run of them that starts here, in one insertion.
        QSet<QUuid> shown;
        for (qsizetype later = row; later < m_jobs.size(); ++later)
            shown.insert(m_jobs[later].id);
        // The run ends at the first job that already has a row. With rows A, B and a new list A,
        // X, Y, B, it starts at 1 and `end` stops at 3, so rows 1 and 2 go in together.
        qsizetype end = row + 1;
        while (end < next.size() && !shown.contains(next[end].id))
            ++end;
        beginInsertRows({}, int(row), int(end - 1));
        // Opens the gap with copies of the first new job, which the next line overwrites with the
        // real ones before the view is told.
        m_jobs.insert(row, end - row, next[row]);
        std::copy(next.begin() + row, next.begin() + end, m_jobs.begin() + row);
        endInsertRows();
        // The loop's own increment then continues at `end`.
        row = end - 1;
    }
}

int CompressionJobsModel::rowCount(const QModelIndex &parent) const
{
    // A table has no children, so a valid parent must report none.
    return parent.isValid() ? 0 : int(m_jobs.size());
}

int CompressionJobsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Column::columns;
}

const CompressionJob *CompressionJobsModel::job(int row) const
{
    // Points into the model's own list, so it must not be kept past the next change of the queue.
    return row >= 0 && row < m_jobs.size() ? &m_jobs[row] : nullptr;
}

QVariant CompressionJobsModel::data(const QModelIndex &index, int role) const
{
    const CompressionJob *shown = job(index.row());
    if (!shown)
        return {};
    if (role == jobIDRole)
        return shown->id;
    const auto column = Column(index.column());
    if (role == Qt::DisplayRole) {
        switch (column) {
        case name:
            return shown->source.fileName();
        case status:
            return CompressionJobText::statusTitle(shown->status);
        case before:
            return CompressionJobText::beforeSizeText(*shown);
        case after:
            return CompressionJobText::afterSizeText(*shown);
        case savings:
            return CompressionJobText::savingsText(*shown);
        case columns:
            break;
        }
    } else if (role == Qt::ToolTipRole) {
        switch (column) {
        case name:
            // Tooltips that look like HTML are shown as rich text, so a path with angle brackets
            // must be escaped to appear as it is.
            return shown->source.toLocalFile().toHtmlEscaped();
        case status:
            return shown->message.value_or(CompressionJobText::statusTitle(shown->status)).toHtmlEscaped();
        case after:
            return CompressionJobText::scaledToText(*shown).value_or(QString());
        default:
            break;
        }
    } else if (role == Qt::TextAlignmentRole && column >= before) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant CompressionJobsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (Column(section)) {
    case name:
        return tr("Name");
    case status:
        return tr("Status");
    case before:
        return tr("Before");
    case after:
        return tr("After");
    case savings:
        return tr("Savings");
    case columns:
        break;
    }
    return {};
}
