// Display mode, compare and selection changes: what thumbnails, keys, the
// edge pager and the compare panes ask of the store.

#include "workspace/WorkspaceStore.h"

#include "model/usage/ProductAnalytics.h"

#include <algorithm>

namespace {

// A switch without a default lets the compiler warn when a mode is added and not handled; compare
// leaves it by break, so every path still returns a value.
AnalyticsFeature featureOf(WorkspaceStore::Mode mode)
{
    switch (mode) {
    case WorkspaceStore::Mode::viewer:
        return AnalyticsFeature::viewer;
    case WorkspaceStore::Mode::grid:
        return AnalyticsFeature::grid;
    case WorkspaceStore::Mode::compare:
        break;
    }
    return AnalyticsFeature::compare;
}

} // namespace

// Two is a minimum, not an exact count: setMode cuts a larger selection down to two.
bool WorkspaceStore::canCompare() const
{
    return m_selection.selectedIDs.size() >= 2 && isIdle() && !m_markup;
}

bool WorkspaceStore::isEditToolActive() const
{
    return m_cutout || m_crop || m_erase || m_enhancement || m_markup;
}

// Counts the images of the session, not the selected ones, so paging works with a single image
// selected.
bool WorkspaceStore::canPageImages() const
{
    return m_mode == Mode::viewer && m_session && m_session->assets.size() >= 2 && !isEditToolActive() && isIdle()
        && !m_markup;
}

// Asking for the current mode is not a no-op: it records no use, but still drops the comparison,
// switches off viewport syncing and reloads the display.
void WorkspaceStore::setMode(Mode mode)
{
    if (!isIdle() || m_markup || !m_session)
        return;
    if (mode == Mode::compare) {
        if (!canCompare())
            return;
        // Compare shows two images, so the selection is trimmed to the first two of the ordered
        // list: a, c and d become a and c. The bound is taken from the list, because canCompare
        // measured the set.
        SelectionState compared = m_selection;
        const QStringList ordered = compared.orderedSelectedIDs();
        compared.selectedIDs = QSet<QString>(ordered.cbegin(), ordered.cbegin() + std::min<qsizetype>(2, ordered.size()));
        setSelection(compared);

        const QStringList selected = m_selection.orderedSelectedIDs();
        // Trimming can drop the active image: with a, b and c selected and c active, the pair is a
        // and b, so a becomes active. trashTargetIDs relies on this, as compare yields a target
        // only for an active image inside the selection.
        if (!selected.isEmpty() && !(m_selection.activeID && m_selection.selectedIDs.contains(*m_selection.activeID))
            && m_selection.order.contains(selected.first())) {
            SelectionState activated = m_selection;
            activated.activeID = selected.first();
            setSelection(activated);
        }
    }
    // Must come before storeMode, while m_mode still holds the mode being left.
    if (mode != m_mode && m_analytics)
        m_analytics->recordInstantUse(featureOf(mode), {}, 0);
    storeMode(mode);
    handFocusToOwner();
    setComparison({});
    setSyncViewports(false);
    reloadDisplay();
}

void WorkspaceStore::select(const QString &id, bool additive, bool extending)
{
    if (!isIdle() || m_markup)
        return;
    // Kept because setSelection replaces it; a click that leaves the active image unchanged is not
    // recorded as navigation.
    const std::optional<QString> previousActive = m_selection.activeID;
    SelectionState clicked = m_selection;
    clicked.select(id, additive, extending);
    setSelection(clicked);
    if (m_selection.activeID != previousActive && m_analytics)
        m_analytics->recordInstantUse(AnalyticsFeature::navigate,
                                      {{AnalyticsProperty::source, QStringLiteral("selection")}},
                                      ProductAnalytics::navigateInterval);
    // A click leaves compare through storeMode, not setMode, so no use of the viewer is recorded
    // and the reload below serves both cases.
    if (m_mode == Mode::compare) {
        storeMode(Mode::viewer);
        handFocusToOwner();
        setComparison({});
    }
    reloadDisplay();
    reloadMetadata();
}

void WorkspaceStore::moveSelection(int offset, bool extending, const QString &source)
{
    if (!isIdle() || m_markup)
        return;
    if (m_analytics)
        m_analytics->recordInstantUse(AnalyticsFeature::navigate, {{AnalyticsProperty::source, source}},
                                      ProductAnalytics::navigateInterval);
    // In compare, just the sign of the offset counts: -1 and -5 both activate the first pane, zero
    // and above the last. The pair stays selected and `extending` has no effect.
    if (m_mode == Mode::compare) {
        const QStringList compared = m_selection.orderedSelectedIDs();
        if (compared.size() == 2)
            activate(offset < 0 ? compared.first() : compared.last());
        return;
    }
    // The move adds the offset to the position in 64 bits before clamping,
    // so that Home and End (the largest offsets either way) cannot overflow.
    SelectionState moved = m_selection;
    moved.move(offset, extending);
    setSelection(moved);
    reloadDisplay();
    reloadMetadata();
}

void WorkspaceStore::setSelectedIDs(const QSet<QString> &ids)
{
    if (!isIdle() || m_markup)
        return;
    SelectionState chosen = m_selection;
    chosen.selectedIDs.clear();
    // Walking the order instead of `ids` drops unknown ids: with order a, b, c and ids b, x, only
    // b is selected.
    for (const QString &id : std::as_const(chosen.order)) {
        if (ids.contains(id))
            chosen.selectedIDs.insert(id);
    }
    setSelection(chosen);
    reloadMetadata();
    if (m_mode == Mode::compare && !canCompare())
        setMode(Mode::viewer);
}

void WorkspaceStore::selectAll()
{
    if (!isIdle() || m_markup)
        return;
    SelectionState everything = m_selection;
    everything.selectedIDs = QSet<QString>(everything.order.cbegin(), everything.order.cend());
    setSelection(everything);
    reloadMetadata();
    // Leaves compare even when the session holds just two images.
    if (m_mode == Mode::compare)
        setMode(Mode::viewer);
}

void WorkspaceStore::activate(const QString &id)
{
    if (!isIdle() || m_markup)
        return;
    // A pending crop rectangle belongs to the image it was drawn on.
    if (m_selection.activeID != id)
        storeImageSelection(std::nullopt);
    SelectionState activated = m_selection;
    // An id outside the order leaves the active image as it was.
    if (activated.order.contains(id))
        activated.activeID = id;
    setSelection(activated);
    raiseEditGeneration();
    // The comparison already holds this pane's preview, so it is installed directly instead of
    // through reloadDisplay. The session check skips a preview whose image has since left.
    if (m_comparison.contains(id) && m_session
        && std::any_of(m_session->assets.cbegin(), m_session->assets.cend(),
                       [&](const ImageAsset &asset) { return asset.id == id; }))
        installPreview(m_comparison.value(id), id);
}
