/*
 * Mirrors the store's conversion state in a menu and passes the user's choices back to it.
 * Triggering a format item calls convert, and triggering the metadata item flips the store's
 * setting. updateItems then copies the store's state back, so the menu keeps no setting of its
 * own.
 */
#include "chrome/views/ConversionMenu.h"

#include "chrome/views/SymbolIcons.h"
#include "model/values/ExportFormat.h"
#include "workspace/WorkspaceStore.h"

ConversionMenu::ConversionMenu(WorkspaceStore &store, QWidget *parent)
    : QMenu(tr("Convert To", "Conversion menu"), parent), m_store(&store)
{
    const auto formatItem = [this](const QString &title, const char *symbol, ExportFormat format) {
        QAction *item = addAction(symbolIcon(QString::fromLatin1(symbol)), title);
        connect(item, &QAction::triggered, this, [this, format] {
            // The QPointer turns null if the store goes first, and the item then does nothing.
            if (m_store)
                m_store->convert(format);
        });
        return item;
    };
    m_jpeg = formatItem(tr("Convert to JPEG", "Conversion format"), "j.square", ExportFormat::jpeg);
    m_png = formatItem(tr("Convert to PNG", "Conversion format"), "p.square", ExportFormat::png);
    addSeparator();
    m_metadata = addAction(symbolIcon(QStringLiteral("info.circle")), tr("Preserve Metadata", "Conversion option"));
    m_metadata->setCheckable(true);
    connect(m_metadata, &QAction::triggered, this, &ConversionMenu::toggleMetadata);
    connect(this, &QMenu::aboutToShow, this, &ConversionMenu::updateItems);
    updateItems();
}

void ConversionMenu::updateItems()
{
    const bool enabled = m_store && m_store->canConvert();
    for (QAction *item : {m_jpeg, m_png, m_metadata})
        item->setEnabled(enabled);
    m_metadata->setChecked(m_store && m_store->preservesConversionMetadata());
}

void ConversionMenu::toggleMetadata()
{
    // Qt has already flipped the checkable item when triggered arrives, so a refused toggle still
    // needs updateItems to put the check mark back to the store's value.
    if (!m_store || !m_store->canConvert()) {
        updateItems();
        return;
    }
    m_store->setPreservesConversionMetadata(!m_store->preservesConversionMetadata());
    updateItems();
}
