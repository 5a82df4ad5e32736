#include "app/LaunchDecode.h"

#include "platform/FileSystem.h"
#include "workspace/DisplayStage.h"

std::unique_ptr<DecodeAhead> LaunchDecode::start(const InstanceRequest &request)
{
    if (request.verb != InstanceRequest::Verb::open || request.paths.isEmpty())
        return nullptr;
    const FileResult<FileStatus> status = FileSystem::status(request.paths.first());
    if (!status || !status->isRegularFile)
        return nullptr;
    return std::make_unique<DecodeAhead>(QUrl::fromLocalFile(request.paths.first()), DisplayStage::previewPixelSize);
}

WorkspaceStoreServices LaunchDecode::serving(const DecodeAhead *ahead, WorkspaceStoreServices services)
{
    if (!ahead)
        return services;
    services.sessionReader.decodePreview =
        ahead->serving(std::move(services.sessionReader.decodePreview), DecodeAhead::Match::withinPixelSize);
    services.decode = ahead->serving(std::move(services.decode), DecodeAhead::Match::samePixelSize);
    return services;
}
