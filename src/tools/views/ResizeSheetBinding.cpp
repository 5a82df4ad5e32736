/*
 * Ties a ResizeSheet's lifetime to the store's presented flag. When the flag turns true,
 * attachResizeSheet has makeSheet build the sheet and opens it; when it turns false, it closes the
 * sheet. The sheet's own actions and its finished signal clear that flag in turn, so both
 * directions meet in the store. The callbacks hold the store weakly and do nothing once it is
 * gone.
 */
#include "tools/views/ResizeSheetBinding.h"

#include "tools/views/ResizeSheet.h"
#include "workspace/StoreTask.h"
#include "workspace/WorkspaceStore.h"

#include <QPointer>

namespace {

ResizeSheet *makeSheet(WorkspaceStore &store, QWidget *window, const std::function<void()> &compressInstead)
{
    const std::optional<ImageAsset> asset = store.currentAsset();
    // Null here and below tells the caller that there is nothing to resize, and it then takes the
    // flag back.
    if (!asset)
        return nullptr;
    const PixelSize size = PixelSize::rounded(store.recipe(asset->id).outputSize(asset->pixelSize));
    if (size.width < 1 || size.height < 1)
        return nullptr;
    const QPointer<WorkspaceStore> guard(&store);
    auto apply = [guard](const PixelSize &chosen, const ResizeOptions &options) {
        if (!guard)
            return;
        const ResizePreset preset = options.preset();
        // The preset travels as text: "original", "custom" or the length in digits, so a length of
        // 1920 becomes "1920".
        const QString presetName = preset.kind == ResizePreset::Kind::original ? QStringLiteral("original")
                                   : preset.kind == ResizePreset::Kind::custom ? QStringLiteral("custom")
                                                                               : QString::number(preset.length);
        guard->setResizePresented(false);
        guard->resizeImage(chosen, presetName,
                           options.unit == ResizeUnit::percent ? WorkspaceStore::ResizeUnit::percent
                                                               : WorkspaceStore::ResizeUnit::pixels,
                           options.isEnlarging());
    };
    auto estimate = [guard](PixelSize candidate) -> QCoro::Task<std::optional<SaveSizeEstimate>> {
        // The inner lambda captures nothing, so its coroutine stays valid after the temporary
        // lambda is destroyed.
        if (!guard)
            return []() -> QCoro::Task<std::optional<SaveSizeEstimate>> { co_return std::nullopt; }();
        return guard->saveSizeEstimate(candidate);
    };
    std::function<void()> link;
    // Without a handler, link stays an empty function, which is what the sheet then receives.
    if (compressInstead) {
        link = [guard, compressInstead] {
            if (!guard)
                return;
            guard->setResizePresented(false);
            compressInstead();
        };
    }
    auto *sheet = new ResizeSheet(ResizeOptions::forOriginal(size), apply, estimate, link, store.clock(), window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // Both accepting and rejecting a dialog emit finished, so the clean-up sits here and not in
    // the single actions.
    QObject::connect(sheet, &QDialog::finished, &store, [guard] {
        if (!guard)
            return;
        guard->setResizePresented(false);
        detachTask(guard->releaseSaveSizeEstimateSource());
    });
    return sheet;
}

} // namespace

void attachResizeSheet(WorkspaceStore &store, QWidget *window, std::function<void()> compressInstead)
{
    // Shared because the slot's captures are const: it can still write the pointer behind this
    // one. The QPointer turns null when the sheet is deleted, which lets the next request build a
    // new one.
    auto shown = std::make_shared<QPointer<ResizeSheet>>();
    QObject::connect(&store, &WorkspaceStore::isResizePresentedChanged, window,
                     [store = QPointer(&store), window, shown, compressInstead](bool presented) {
                         if (!store)
                             return;
                         if (!presented) {
                             if (*shown)
                                 (*shown)->close();
                             return;
                         }
                         if (*shown)
                             return;
                         *shown = makeSheet(*store, window, compressInstead);
                         if (*shown)
                             (*shown)->open();
                         else
                             store->setResizePresented(false);
                     });
}
