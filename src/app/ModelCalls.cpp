/*
 * Fills the empty function slots of a WorkspaceStoreServices value with calls to the process-wide
 * model services and returns the result.
 */
#include "app/ModelCalls.h"

#include "ai/models/AIInferenceWorker.h"
#include "ai/models/ForegroundMaskService.h"

WorkspaceStoreServices withModelCalls(WorkspaceStoreServices services)
{
    // A slot the caller has set is kept. The lambda asks for shared() only when it is called, so
    // filling the slots does not touch the worker.
    if (!services.generateErasedImage) {
        services.generateErasedImage = [](QImage image, QImage mask, CancellationToken token) {
            return AIInferenceWorker::shared().erase(std::move(image), std::move(mask), std::move(token));
        };
    }
    if (!services.generateEnhancedImage) {
        services.generateEnhancedImage = [](QImage image, WorkspaceStoreServices::EnhanceProgress progress,
                                            CancellationToken token) {
            return AIInferenceWorker::shared().enhance(std::move(image), std::move(progress), std::move(token));
        };
    }
    if (!services.generateForegroundMask) {
        services.generateForegroundMask = [](QImage image, CancellationToken token) {
            return ForegroundMaskService::shared().mask(std::move(image), std::move(token));
        };
    }
    return services;
}
