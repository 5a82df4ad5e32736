#pragma once

#include "model/values/ExportFormat.h"
#include "model/values/RawValueEnum.h"

// The options of one write.
struct ExportOptions
{
    enum class BackgroundCase { white, black };

    // The colour transparent pixels are flattened onto when the format keeps
    // no transparency.
    class Background : public RawValueEnum<Background, BackgroundCase>
    {
    public:
        using RawValueEnum::RawValueEnum;
        using enum BackgroundCase;
        static constexpr RawValueEntry<Case> caseTable[] = {
            {white, "White"},
            {black, "Black"},
        };
    };

    ExportFormat format = ExportFormat::jpeg;
    // Lossy quality from 0 to 1, used only by formats that support quality;
    // encoders clamp it to 0…1.
    double quality = 0.9;
    // Copy the source's metadata into the written file.
    bool preserveMetadata = true;
    // Keep location (GPS) metadata when metadata is copied.
    bool includeLocation = true;
    Background background = Background::white;

    friend bool operator==(const ExportOptions &a, const ExportOptions &b)
    {
        return a.format == b.format && a.quality == b.quality
            && a.preserveMetadata == b.preserveMetadata && a.includeLocation == b.includeLocation
            && a.background == b.background;
    }
};
