#pragma once

#include "workspace/OpenPanel.h"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

#include <memory>

class QWidget;

// A workspace window's open panel: a file dialog shown beside the window,
// not modal, so the other windows stay usable.
//
// The dialog cannot offer files and folders in one choice. A panel that may
// choose files offers image files (any number when multiple selection is
// allowed) and lets the user walk through folders; a panel that may choose
// folders only offers one folder. A folder is opened through the window's
// "Open Folder…" command, as is usual on Linux desktops.
class OpenPanelDialog final : public OpenPanel
{
public:
    OpenPanelDialog(const Options &options, QWidget *window);
    // Closes the dialog without calling the completion.
    ~OpenPanelDialog() override;

    // The store's factory for the panels of `window`.
    static std::function<std::unique_ptr<OpenPanel>(const Options &)> factory(QWidget *window);
    // The name filters for `contentTypes`: one listing the extensions of
    // every image type when images are allowed; none otherwise.
    static QStringList nameFilters(const QStringList &contentTypes);

    void show(Completion completion) override;
    void bringToFront() override;

    QFileDialog *dialog() const { return m_dialog; }

private:
    QPointer<QFileDialog> m_dialog;
    Completion m_completion;
};
