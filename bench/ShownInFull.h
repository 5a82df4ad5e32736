#pragma once

#include "EventLoopWait.h"

#include "workspace/DisplayStage.h"
#include "workspace/WorkspaceStore.h"

#include <algorithm>

// The store's window shows its active image at the final size of its
// display, not only its preview.
inline bool showsActiveImageInFull(const WorkspaceStore &store)
{
    const std::optional<LibrarySession> &session = store.session();
    const std::optional<ImageAsset> active = store.currentAsset();
    if (!session || !active || session->preview.url != active->url)
        return false;
    const QSize picture = session->preview.image.size();
    const int longest = int(std::max(active->pixelSize.width(), active->pixelSize.height()));
    const int finalSide = std::min(DisplayStage::finalPixelSize(*active).value_or(longest), longest);
    return std::max(picture.width(), picture.height()) == finalSide;
}

// Opens `url` in `store` and waits until it shows in full with an edit
// session; none then, else what went wrong.
inline std::optional<QString> openAndShowInFull(WorkspaceStore &store, const QUrl &url)
{
    bool shownInFull = false;
    const QMetaObject::Connection watch = QObject::connect(
        &store, &WorkspaceStore::sessionChanged, [&] { shownInFull = shownInFull || showsActiveImageInFull(store); });
    store.open({url}, false, OpenSource::filePanel);
    std::optional<QString> error;
    if (!runUntil([&] { return !store.hasOpenTask(); }) || !store.currentAsset() || !store.currentEditSession())
        error = store.errorMessage().value_or(QStringLiteral("the file did not open"));
    else if (!runUntil([&] { return shownInFull; }))
        error = QStringLiteral("the picture was not shown");
    QObject::disconnect(watch);
    return error;
}
