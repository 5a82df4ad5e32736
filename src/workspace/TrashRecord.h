#pragma once

#include "model/values/FileVersion.h"
#include "model/values/ImageAsset.h"

#include <QUrl>

// One file that the trash service moved to the trash: enough to put it back.
struct TrashRecord
{
    // The image as it was open; its URL is the place the file was trashed
    // from and its identifier names the image in the workspace.
    ImageAsset asset;
    // Where the file lies in the trash.
    QUrl trashedURL;
    // The version of the file in the trash, read right after the move (the
    // version read just before the move when that read failed). The file is
    // put back only while it still has this version.
    FileVersion version;

    friend bool operator==(const TrashRecord &, const TrashRecord &) = default;
};
