#pragma once

#include "model/values/RawValueEnum.h"

enum class OpenSourceCase { direct, finder, drop, restoration, recent, filePanel, folderPanel };

// Where a request to open files comes from. The raw text is what usage
// reporting records under "source"; restorations open without messages and
// without noting recent documents.
class OpenSource : public RawValueEnum<OpenSource, OpenSourceCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum OpenSourceCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {direct, "direct"},           // the program itself, or a window registry passing one on
        {finder, "finder"},           // the file manager's open requests, gathered into batches
        {drop, "drop"},               // items dropped on the window
        {restoration, "restoration"}, // the saved windows reopened at launch
        {recent, "recent"},           // a recent item
        {filePanel, "file_panel"},    // the open panel for files and folders
        {folderPanel, "folder_panel"}, // the open panel restricted to one folder
    };
};
