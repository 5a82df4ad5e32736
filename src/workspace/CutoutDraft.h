#pragma once

#include "model/values/ForegroundMask.h"
#include "model/values/RawValueEnum.h"
#include "workspace/EraseState.h"

#include <QList>

enum class CutoutBrushCase { remove, restore };

// The two brushes of background removal, in the order the bar lists them.
// The raw text is also the key of the brush's label.
class CutoutBrush : public RawValueEnum<CutoutBrush, CutoutBrushCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum CutoutBrushCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {remove, "Transparent Brush"},
        {restore, "Restore Brush"},
    };
};

// One brush stroke over a cutout: its path (image pixels, top-left origin)
// and the brush it was painted with.
struct CutoutStroke
{
    EraseState::Stroke path;
    CutoutBrush brush = CutoutBrush::remove;

    friend bool operator==(const CutoutStroke &, const CutoutStroke &) = default;
};

// The mask being shaped: a base mask of exactly the image's size, the strokes
// painted over it since it was made (oldest first), and whether it differs
// from what the image's recipe already holds.
struct CutoutDraft
{
    ForegroundMask mask;
    QList<CutoutStroke> strokes;
    bool changed = false;

    friend bool operator==(const CutoutDraft &, const CutoutDraft &) = default;
};
