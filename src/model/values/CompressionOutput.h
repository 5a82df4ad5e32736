#pragma once

#include "model/values/RawValueEnum.h"

enum class CompressionOutputCase { suffix, folder, overwrite };

// Where a compression run writes its results. The raw texts are the titles
// shown in the pickers and what the preferences store: "Add _compressed"
// (beside the source, "_compressed" added to the base name), "Selected Folder"
// (into a chosen folder) and "Overwrite Originals" (over the source).
// fromRawValue() matches them exactly, case included.
class CompressionOutput : public RawValueEnum<CompressionOutput, CompressionOutputCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum CompressionOutputCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {suffix, "Add _compressed"},
        {folder, "Selected Folder"},
        {overwrite, "Overwrite Originals"},
    };
};
