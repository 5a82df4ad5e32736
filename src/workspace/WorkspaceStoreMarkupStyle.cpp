// The markup tool's remembered style, its usage records and its Cancel.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "model/preferences/AppPreferences.h"
#include "model/preferences/MarkupStyle.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"
#include "workspace/MarkupState.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

// Carries the markup tool's colour, sizes and font from one session to the next through the user
// defaults, and undoes a session's work on Cancel. applySavedMarkupStyle prepares a new state: it
// connects the callbacks for added annotations and Cancel, sets the style, and only then listens
// for style changes. From there each change writes the whole style back. Cancel unwinds the edits
// first and ends the session afterwards.
const QString styleKey = QStringLiteral("markupStyle");
const QString fontNameKey = QStringLiteral("markupFontName");

// A stored style counts only with finite numbers and positive sizes.
std::optional<MarkupStyle> savedStyle(const UserDefaults &defaults)
{
    const QJsonValue stored = defaults.value(styleKey);
    if (!stored.isObject())
        return std::nullopt;
    const std::optional<MarkupStyle> style = decodeMarkupStyle(stored.toObject());
    if (!style)
        return std::nullopt;
    // One bad number rejects the whole style, so the caller never mixes stored values with
    // defaults.
    const double numbers[] = {style->red,       style->green,    style->blue,     style->alpha,
                              style->lineWidth, style->fontSize, style->blockSize};
    if (!std::all_of(std::begin(numbers), std::end(numbers), [](double value) { return std::isfinite(value); }))
        return std::nullopt;
    if (style->lineWidth <= 0 || style->fontSize <= 0 || style->blockSize <= 0)
        return std::nullopt;
    return style;
}

} // namespace

// The state must be fresh: the style set here replaces whatever it holds. Width and height are
// those of the edited image and matter only when no valid style is stored.
void WorkspaceStore::applySavedMarkupStyle(MarkupState &state, int width, int height)
{
    const QPointer<WorkspaceStore> self(this);
    state.onAnnotationAdded = [self](MarkupTool tool) {
        if (self)
            self->recordAnnotationAdded(tool);
    };
    state.onCancel = [self] {
        if (self)
            self->revertMarkupEdits();
    };

    const UserDefaults &defaults = preferences().defaults();
    if (const std::optional<MarkupStyle> style = savedStyle(defaults)) {
        state.setColor(QColor::fromRgbF(float(style->red), float(style->green), float(style->blue),
                                        float(style->alpha)));
        // Line width and block size snap to a preset, whereas a stored font size is kept and only
        // limited: 37 stays 37, and 600 becomes 512.
        state.setLineWidth(MarkupState::nearestPreset(MarkupState::lineWidthPresets(), style->lineWidth));
        state.setFontSize(std::clamp(style->fontSize, 4.0, 512.0));
        state.setBlockSize(MarkupState::nearestPreset(MarkupState::blockSizePresets(), style->blockSize));
    } else {
        // Defaults grow with the longer side, with a floor for small images, before they snap to a
        // preset. At 4000 pixels they are 20, 140 and 40; at 600 pixels the products 3, 21 and 6
        // give way to the floors 4, 24 and 16.
        const double longest = std::max(width, height);
        state.setLineWidth(MarkupState::nearestPreset(MarkupState::lineWidthPresets(), std::max(longest * 0.005, 4.0)));
        state.setFontSize(MarkupState::nearestPreset(MarkupState::fontSizePresets(), std::max(longest * 0.035, 24.0)));
        state.setBlockSize(MarkupState::nearestPreset(MarkupState::blockSizePresets(), std::max(longest * 0.01, 16.0)));
    }
    // The font has its own key, so it survives when the stored style is rejected.
    const QJsonValue fontName = defaults.value(fontNameKey);
    state.setFontName(fontName.isString() ? fontName.toString() : QString::fromLatin1(Annotation::systemFontName));

    // Installed last, so that the style set above is not written back.
    const QPointer<MarkupState> weakState(&state);
    state.onStyleChange = [self, weakState] {
        if (self && weakState)
            self->saveMarkupStyle(*weakState);
    };
}

void WorkspaceStore::saveMarkupStyle(const MarkupState &state)
{
    const AnnotationColor &color = state.color();
    const MarkupStyle style{color.red,         color.green,        color.blue,        color.alpha,
                            state.lineWidth(), state.fontSize(), state.blockSize()};
    UserDefaults &defaults = preferences().defaults();
    defaults.set(styleKey, encodeMarkupStyle(style));
    defaults.set(fontNameKey, state.fontName());
}

void WorkspaceStore::recordAnnotationAdded(MarkupTool tool)
{
    if (m_analytics)
        m_analytics->recordInstantUse(AnalyticsFeature::annotation,
                                      {{AnalyticsProperty::tool, tool.rawValue().toLower()}}, 0);
}

void WorkspaceStore::revertMarkupEdits()
{
    if (!m_markup)
        return;
    // Held here because an undo or endMarkup may drop the store's reference while the state is
    // still in use.
    const std::shared_ptr<MarkupState> state = m_markup;
    // Finished before the undo loop, so that a step it may add is taken back as well.
    if (state->finishInput)
        state->finishInput();
    // Stays set through endMarkup, so that the whole unwinding counts as one revert.
    m_isRevertingToolEdits = true;
    if (ImageEditSession *edit = state->edit()) {
        // With a floor of 5 and a depth of 8, at most three steps are undone, fewer if the entry
        // recipe is reached sooner. The test of m_markup on each turn ends the loop if an undo
        // closes or replaces the session; the limit of 10000 bounds it in any case.
        UndoManager &undo = edit->undoManager();
        // Only the steps this session made: those above the lowest undo depth
        // it has seen.
        for (int undone = 0; undone < 10000 && m_markup == state && undo.canUndo()
             && undo.undoCount() > state->entryUndoFloor() && edit->recipe() != state->entryRecipe();
             ++undone)
            undo.undo();
        // An undo went past the entry: the entry recipe comes back as one step.
        if (m_markup == state && edit->recipe() != state->entryRecipe()) {
            const UndoGroup group(undo);
            edit->apply(state->entryRecipe(),
                        QCoreApplication::translate("WorkspaceStore", "Cancel Markup", "Undo"));
        }
    }
    // Comes after the undo, so that the usage record compares the restored recipe with the entry
    // recipe.
    endMarkup(AnalyticsEvent::featureCancelled);
    m_isRevertingToolEdits = false;
}
