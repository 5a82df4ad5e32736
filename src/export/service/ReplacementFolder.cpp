#include "export/service/ReplacementFolder.h"

#include "export/service/CoordinatedFiles.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileSystem.h"
#include "platform/ItemReplacement.h"

ReplacementFolder::ReplacementFolder(const QUrl &near)
{
    // Beside the file a symbolic link leads to, on that file's file system.
    const FileResult<QString> created =
        ItemReplacement::createFolder(CoordinatedFiles::resolvedDestination(near));
    if (!created)
        throw FileSystemError(created.error());
    m_path = *created;
}

ReplacementFolder::~ReplacementFolder()
{
    ItemReplacement::removeFolder(m_path);
}
