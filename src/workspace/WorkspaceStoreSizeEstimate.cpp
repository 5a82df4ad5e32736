#include "workspace/WorkspaceStore.h"

QCoro::Task<std::optional<SaveSizeEstimate>> WorkspaceStore::saveSizeEstimate(std::optional<PixelSize> resizingTo)
{
    Q_UNUSED(resizingTo);
    co_return std::nullopt;
}

QCoro::Task<> WorkspaceStore::releaseSaveSizeEstimateSource()
{
    co_return;
}
