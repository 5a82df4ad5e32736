#pragma once

#include "workspace/LibrarySession.h"
#include "workspace/SelectionState.h"
#include "workspace/TrashRecord.h"

#include <QList>

// One undoable file step of a workspace window: files that went to the
// trash together (or came back together), with the window's images and
// selection from before the trash run that began the step's history, so
// that putting the files back can show the window as it was.
//
// A transaction never holds decoded pixels: make it with make(), which
// keeps the preview's URL and image count over the shared placeholder.
struct TrashTransaction
{
    LibrarySession library;
    SelectionState selection;
    QList<TrashRecord> records;

    static TrashTransaction make(LibrarySession library, SelectionState selection, QList<TrashRecord> records)
    {
        library.preview = OpenedImage{library.preview.url, placeholderPreviewImage(), library.preview.imageCount,
                                      std::nullopt};
        return TrashTransaction{std::move(library), std::move(selection), std::move(records)};
    }
};
