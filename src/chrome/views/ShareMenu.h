#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QMenu>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class AnalyticsOperation;
class TransferFiles;
class WorkspaceStore;

// The window's Share menu, in place of a share sheet: once the store has
// written the files to share, a menu with "Email…", "Open With…" and
// "Show in File Manager" pops up at the place `anchor` gives. Receivers read
// the files late, so each share's files stay until this object goes (the
// window closes) or `keepTime` has passed on the store's clock. A portal
// cancel says nothing; a failure to start a program sets the store's error
// message. Each menu is one timed "share" use for usage reporting.
class ShareMenu : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::minutes keepTime{10};

    // Where the menu appears, in global coordinates.
    using Anchor = std::function<QPoint()>;

    // Installs itself as the store's presentShare; a child of `owner`.
    ShareMenu(WorkspaceStore &store, QWidget *owner, Anchor anchor);
    ~ShareMenu() override;

    // The menu on screen, if any.
    QMenu *menu() const { return m_menu; }
    // The shares whose files are kept.
    int keptShares() const { return int(m_kept.size()); }

    // What the menu's items do, for the files of one share; each finishes
    // the share's usage operation, when given, with its outcome.
    void email(const std::shared_ptr<TransferFiles> &files,
               const std::shared_ptr<AnalyticsOperation> &operation = nullptr);
    void openWith(const std::shared_ptr<TransferFiles> &files,
                  const std::shared_ptr<AnalyticsOperation> &operation = nullptr);
    void showInFileManager(const std::shared_ptr<TransferFiles> &files);

private:
    void request();
    void present(std::shared_ptr<TransferFiles> files);
    void keep(std::shared_ptr<TransferFiles> files);

    QPointer<WorkspaceStore> m_store;
    QPointer<QWidget> m_owner;
    Anchor m_anchor;
    QPointer<QMenu> m_menu;
    QList<std::shared_ptr<TransferFiles>> m_kept;
};
