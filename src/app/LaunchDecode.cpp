/*
 * Chooses the one file of a launch to decode early and puts that decode in front of a store's own.
 * start() narrows the request down to a readable image and sizes the decode with pixelSize();
 * serving() then wraps the session reader's preview decode and the pipeline's decode around the
 * result.
 */
#include "app/LaunchDecode.h"

#include "model/loading/ImageLoader.h"
#include "platform/FileSystem.h"
#include "workspace/DisplayStage.h"

#include <algorithm>

std::unique_ptr<DecodeAhead> LaunchDecode::start(const InstanceRequest &request)
{
    // The empty check has to come before first(), which needs a non-empty list.
    if (request.verb != InstanceRequest::Verb::open || request.paths.isEmpty())
        return nullptr;
    const QString &path = request.paths.first();
    const FileResult<FileStatus> status = FileSystem::status(path);
    if (!status || !status->isRegularFile)
        return nullptr;
    const QUrl url = QUrl::fromLocalFile(path);
    int longestSide = 0;
    try {
        const QSizeF size = ImageLoader::probe(url, QString()).pixelSize;
        longestSide = int(std::max(size.width(), size.height()));
    } catch (...) {
        // Opening it meets the same error.
        return nullptr;
    }
    return std::make_unique<DecodeAhead>(url, pixelSize(longestSide));
}

int LaunchDecode::pixelSize(int longestSide)
{
    // The lower bound is exclusive and the upper inclusive: a side of exactly previewPixelSize, or
    // one above loaderPreviewPixelSize, takes the last return.
    if (longestSide > DisplayStage::previewPixelSize && longestSide <= WorkspaceStore::loaderPreviewPixelSize)
        return WorkspaceStore::loaderPreviewPixelSize;
    return DisplayStage::previewPixelSize;
}

WorkspaceStoreServices LaunchDecode::serving(const DecodeAhead *ahead, WorkspaceStoreServices services)
{
    if (!ahead)
        return services;
    // The pipeline's request comes after the build's; only a picture of the
    // viewer's preview size is left for it.
    const bool forPreview = ahead->pixelSize() == DisplayStage::previewPixelSize;
    services.sessionReader.decodePreview =
        ahead->serving(std::move(services.sessionReader.decodePreview), DecodeAhead::Match::withinPixelSize,
                       forPreview ? DecodeAhead::Use::share : DecodeAhead::Use::take);
    // The exact size match keeps this picture from a pipeline that asks for another size.
    services.decode =
        ahead->serving(std::move(services.decode), DecodeAhead::Match::samePixelSize, DecodeAhead::Use::take);
    return services;
}
