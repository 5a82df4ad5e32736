#pragma once

#include <QMenu>
#include <QPointer>

class WorkspaceStore;

// "Convert To" for one window: "Convert to JPEG", "Convert to PNG" and the
// "Preserve Metadata" switch, as the toolbar's convert item and the menus
// attach it. Its items follow the store's conversion rule each time the menu
// opens (and when whoever holds it asks); it never keeps the store alive.
// Main thread only.
class ConversionMenu : public QMenu
{
    Q_OBJECT

public:
    explicit ConversionMenu(WorkspaceStore &store, QWidget *parent = nullptr);

    // Enables the items by the store's conversion rule and checks the
    // metadata switch by the store's choice.
    void updateItems();

    QAction *jpegItem() const { return m_jpeg; }
    QAction *pngItem() const { return m_png; }
    QAction *metadataItem() const { return m_metadata; }

private:
    void toggleMetadata();

    QPointer<WorkspaceStore> m_store;
    QAction *m_jpeg;
    QAction *m_png;
    QAction *m_metadata;
};
