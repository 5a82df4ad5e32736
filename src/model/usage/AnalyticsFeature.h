#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The features usage events name; the raw text is the value of the
// "feature" property.
class AnalyticsFeature
{
public:
    enum Case {
        open, navigate, grid, viewer, compare, inspector, filmstrip, compareSync, zoom, rotate,
        flip, crop, resize, markup, annotation, erase, cutout, enhance, liveText, copyText,
        translate, copyTranslation, save, saveAs,
        exportImage, // "export" (a reserved word in C++)
        convert, compress, compressionRestore, copyImage, share, dragOut, rename, trash, undo, redo,
        defaultViewer, updateCheck, updateDownload, updateRestart,
    };

    constexpr AnalyticsFeature(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static QList<AnalyticsFeature> allCases();
    static std::optional<AnalyticsFeature> fromRawValue(const QString &rawValue);
    QString rawValue() const;

private:
    Case m_case;
};

inline size_t qHash(AnalyticsFeature feature, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(AnalyticsFeature::Case(feature)), seed);
}
