#pragma once

#include "model/values/ExportFormat.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The options of one write.
struct ExportOptions
{
    // The colour transparent pixels are flattened onto when the format keeps
    // no transparency. Raw texts "White" and "Black".
    class Background
    {
    public:
        enum Case { white, black };

        constexpr Background(Case value = white) : m_case(value) {}
        constexpr operator Case() const { return m_case; }

        static QList<Background> allCases() { return {white, black}; }
        static std::optional<Background> fromRawValue(const QString &rawValue);
        QString rawValue() const;

    private:
        Case m_case;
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

inline size_t qHash(ExportOptions::Background background, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(ExportOptions::Background::Case(background)), seed);
}
