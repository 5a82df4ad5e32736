#pragma once

#include "browser/ThumbnailLoads.h"
#include "workspace/StoreTask.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <optional>

class WorkspaceStore;

// The images of a workspace's session as a list of ids, in session order,
// for the thumbnail collection's two forms. A mirror of the store: it resets
// only when the ids or the session change; selection changes and arriving
// pictures come as dataChanged. Pictures load only for the rows the view
// says are in view (setRowsInView()).
class ThumbnailCollectionModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        activeRole = Qt::UserRole + 1,
        selectedRole,
        multipleRole,
        // The load's failure message; empty while none.
        errorRole,
        idRole,
    };

    ThumbnailCollectionModel(WorkspaceStore &store, bool grid, QObject *parent = nullptr);

    bool isGrid() const { return m_grid; }
    WorkspaceStore *store() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    // DisplayRole and ToolTipRole: the file name; DecorationRole: the picture
    // (a QImage, null while loading); AccessibleTextRole: the position and
    // state ("3 of 12, Active, Selected"); AccessibleDescriptionRole: the
    // failure message.
    QVariant data(const QModelIndex &index, int role) const override;

    const QStringList &ids() const { return m_ids; }
    int rowOf(const QString &id) const { return static_cast<int>(m_ids.indexOf(id)); }
    // Rows [first, last) are in view: their pictures load, every other load
    // is cancelled.
    void setRowsInView(int first, int last);
    int firstRowInView() const { return m_firstInView; }
    int lastRowInView() const { return m_lastInView; }
    const ThumbnailLoads &loads() const { return *m_loads; }

    // Follows the store: called on its every change.
    void update();

Q_SIGNALS:
    // The rows were reset (new ids or a new session).
    void contentReset();

private:
    void refreshLoads();
    QString fileName(int row) const;
    // Refreshes the loads once the viewer's display run ends.
    static QCoro::Task<> refreshAfter(QPointer<ThumbnailCollectionModel> self, StoreTask display);

    QPointer<WorkspaceStore> m_store;
    bool m_grid;
    QStringList m_ids;
    std::optional<QUuid> m_sessionID;
    int m_firstInView = 0;
    int m_lastInView = 0;
    ThumbnailLoads *m_loads;
    bool m_awaitsDisplay = false;
    // A store change is being handled: the display it may start is not known
    // yet.
    bool m_storeChanging = false;
};
