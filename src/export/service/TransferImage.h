#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/ExportOptions.h"
#include "model/values/FileAccessLease.h"
#include "model/values/FileVersion.h"
#include "model/values/ImageAsset.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class ImageEditSession;

// One opened image as it leaves the program (shared, copied, dragged,
// converted): what to render, from which file, and whether the file on disk
// already shows what the user sees. A plain copy: it reads the edit session
// once and keeps no reference to it.
struct TransferImage
{
    ImageAsset asset;
    // The session's current recipe; empty without a session.
    EditRecipe recipe;
    // The file rendered from: the session's snapshot when it has one, else
    // the asset's file.
    QUrl source;
    // The version `source` must still have: the session's file version when
    // the source is the asset's own file; none without a session or for a
    // snapshot.
    std::optional<FileVersion> sourceExpected;
    // No session, or no unsaved edits: the file shows exactly what the user sees.
    bool usesOriginal = true;
    // Held for the whole transfer.
    QList<std::shared_ptr<const FileAccessLease>> leases;

    TransferImage(ImageAsset asset, const ImageEditSession *session,
                  QList<std::shared_ptr<const FileAccessLease>> leases = {});

    // The untouched file goes out as it is (an edit-locked file, unedited).
    bool copiesOriginal() const { return usesOriginal && asset.isEditLocked(); }
};

// The options of every rendered transfer, whatever the user's preferences:
// PNG, metadata kept without the location, white background.
ExportOptions transferExportOptions();

// One file name per image, unique among them without regard to case: the
// file's stem with "png", or its own extension for a file that goes out as it
// is; a taken name gets " 2", " 3", ... before the extension.
QStringList transferFileNames(const QList<TransferImage> &images);
