/*
 * Defines the closed set of features that usage events can name, as an enum plus a class that
 * pairs each enumerator with its sent text. Services and operations pass the class around and turn
 * it into text only when an event is captured.
 */
#pragma once

#include "model/values/RawValueEnum.h"

// A new enumerator also needs its text in the tables; without one it has nothing to be sent as.
enum class AnalyticsFeatureCase {
    open, navigate, grid, viewer, compare, inspector, filmstrip, compareSync, zoom, rotate,
    flip, crop, resize, markup, annotation, erase, cutout, enhance, liveText, copyText,
    translate, copyTranslation, save, saveAs,
    exportImage, // "export" (a reserved word in C++)
    convert, compress, compressionRestore, copyImage, share, dragOut, rename, trash, undo, redo,
    defaultViewer, updateCheck, updateDownload, updateRestart,
};

// The features usage events name; the raw text is the value of the
// "feature" property.
class AnalyticsFeature : public RawValueEnum<AnalyticsFeature, AnalyticsFeatureCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum AnalyticsFeatureCase;
    // The texts are snake_case and cannot be derived from the enumerators by rule: compareSync
    // becomes "compare_sync", but exportImage becomes plain "export". Changing a text changes the
    // value that leaves the process under "feature", even when the enumerator keeps its name.
    static constexpr RawValueEntry<Case> caseTable[] = {
        {open, "open"},
        {navigate, "navigate"},
        {grid, "grid"},
        {viewer, "viewer"},
        {compare, "compare"},
        {inspector, "inspector"},
        {filmstrip, "filmstrip"},
        {compareSync, "compare_sync"},
        {zoom, "zoom"},
        {rotate, "rotate"},
        {flip, "flip"},
        {crop, "crop"},
        {resize, "resize"},
        {markup, "markup"},
        {annotation, "annotation"},
        {erase, "erase"},
        {cutout, "cutout"},
        {enhance, "enhance"},
        {liveText, "live_text"},
        {copyText, "copy_text"},
        {translate, "translate"},
        {copyTranslation, "copy_translation"},
        {save, "save"},
        {saveAs, "save_as"},
        {exportImage, "export"},
        {convert, "convert"},
        {compress, "compress"},
        {compressionRestore, "compression_restore"},
        {copyImage, "copy_image"},
        {share, "share"},
        {dragOut, "drag_out"},
        {rename, "rename"},
        {trash, "trash"},
        {undo, "undo"},
        {redo, "redo"},
        {defaultViewer, "default_viewer"},
        {updateCheck, "update_check"},
        {updateDownload, "update_download"},
        {updateRestart, "update_restart"},
    };
};
