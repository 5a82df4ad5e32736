// Edits of the current image that come straight from commands: rotating,
// flipping, and the resize sheet with its commit.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UndoManager.h"

namespace {

// The usage feature and action of a geometry command.
std::pair<AnalyticsFeature, QString> usageOf(GeometryCommand command)
{
    // The vertical flip leaves the switch by its break and takes the return below, so every path
    // gives back a value.
    switch (command) {
    case GeometryCommand::rotateLeft:
        return {AnalyticsFeature::rotate, QStringLiteral("rotate_left")};
    case GeometryCommand::rotateRight:
        return {AnalyticsFeature::rotate, QStringLiteral("rotate_right")};
    case GeometryCommand::flipHorizontal:
        return {AnalyticsFeature::flip, QStringLiteral("flip_horizontal")};
    case GeometryCommand::flipVertical:
        break;
    }
    return {AnalyticsFeature::flip, QStringLiteral("flip_vertical")};
}

} // namespace

// Rotates or flips the current image. The session makes the edit; this method then decides whether
// it counts as a use.
void WorkspaceStore::transformImage(GeometryCommand command)
{
    if (!canBeginEditing())
        return;
    ImageEditSession *edit = currentEditSession();
    if (!edit)
        return;
    // The revision taken before the edit is compared with the one after it, so a command that
    // changed nothing is not recorded.
    const qint64 revision = edit->revision();
    edit->applyGeometry(command);
    if (edit->revision() != revision && m_analytics) {
        const auto [feature, action] = usageOf(command);
        m_analytics->recordInstantUse(feature, {{AnalyticsProperty::action, action}}, 0);
    }
}

void WorkspaceStore::showResize()
{
    if (!canBeginEditing())
        return;
    setResizePresented(true);
    if (m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::resize);
}

// Applies the size chosen in the sheet. Only `size` shapes the edit; `preset`, `unit` and
// `upscale` go to analytics alone, so a percentage must already be turned into pixels by the
// caller.
void WorkspaceStore::resizeImage(const PixelSize &size, const QString &preset, ResizeUnit unit, bool upscale)
{
    ImageEditSession *edit = currentEditSession();
    if (!edit)
        return;
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset)
        return;
    // The size being resized from is that of the image with its edits, in whole pixels, not that
    // of the file.
    const PixelSize currentSize = PixelSize::rounded(recipe(asset->id).outputSize(asset->pixelSize));
    if (m_isWriting || m_crop)
        return;

    const EditRecipe resized = edit->recipe().resizing(size, currentSize);
    // Equal recipes open no undo group, so a resize to the present size leaves no undo step
    // behind.
    if (resized != edit->recipe()) {
        edit->undoManager().beginUndoGrouping();
        edit->apply(resized, tr("Resize", "Undo"));
        edit->undoManager().endUndoGrouping();
    }
    if (m_analytics) {
        m_analytics->recordInstantUse(
            AnalyticsFeature::resize,
            {{AnalyticsProperty::preset, preset},
             {AnalyticsProperty::unit, unit == ResizeUnit::percent ? QStringLiteral("percent") : QStringLiteral("pixels")},
             {AnalyticsProperty::upscale, upscale}},
            0);
    }
}
