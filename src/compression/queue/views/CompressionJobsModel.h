#pragma once

#include "compression/service/CompressionJob.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

class CompressionQueue;

// The queue's jobs as table rows, in queue order (never sorted), one column
// per cell: Name, Status, Before, After, Savings. Follows the queue row by
// row: a published change inserts, removes or updates only the rows it
// touches, so that selection and scroll position stay put.
class CompressionJobsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { name, status, before, after, savings, columns };
    // The row's job identifier (QUuid) under this role.
    static constexpr int jobIDRole = Qt::UserRole + 1;

    explicit CompressionJobsModel(CompressionQueue &queue, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The job shown in `row`; none outside the rows.
    const CompressionJob *job(int row) const;

private:
    void follow();

    QPointer<CompressionQueue> m_queue;
    QList<CompressionJob> m_jobs;
};
