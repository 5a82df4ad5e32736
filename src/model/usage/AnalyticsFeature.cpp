/*
 * Translates features to the text carried by the "feature" property and back. The three members
 * read one table through RawValueTable, and the property rules build their set of permitted
 * feature texts from allCases() and rawValue(), so an entry here also decides what may be sent.
 */
#include "model/usage/AnalyticsFeature.h"

#include "model/values/RawValueTable.h"

namespace {

// Holds the same pairs in the same order as the class's caseTable; an added or renamed feature has
// to go into both. A case left out here would be missing from allCases(), and so from the
// permitted "feature" texts.
constexpr RawValueEntry<AnalyticsFeature::Case> features[] = {
    {AnalyticsFeature::open, "open"},
    {AnalyticsFeature::navigate, "navigate"},
    {AnalyticsFeature::grid, "grid"},
    {AnalyticsFeature::viewer, "viewer"},
    {AnalyticsFeature::compare, "compare"},
    {AnalyticsFeature::inspector, "inspector"},
    {AnalyticsFeature::filmstrip, "filmstrip"},
    {AnalyticsFeature::compareSync, "compare_sync"},
    {AnalyticsFeature::zoom, "zoom"},
    {AnalyticsFeature::rotate, "rotate"},
    {AnalyticsFeature::flip, "flip"},
    {AnalyticsFeature::crop, "crop"},
    {AnalyticsFeature::resize, "resize"},
    {AnalyticsFeature::markup, "markup"},
    {AnalyticsFeature::annotation, "annotation"},
    {AnalyticsFeature::erase, "erase"},
    {AnalyticsFeature::cutout, "cutout"},
    {AnalyticsFeature::enhance, "enhance"},
    {AnalyticsFeature::liveText, "live_text"},
    {AnalyticsFeature::copyText, "copy_text"},
    {AnalyticsFeature::translate, "translate"},
    {AnalyticsFeature::copyTranslation, "copy_translation"},
    {AnalyticsFeature::save, "save"},
    {AnalyticsFeature::saveAs, "save_as"},
    {AnalyticsFeature::exportImage, "export"},
    {AnalyticsFeature::convert, "convert"},
    {AnalyticsFeature::compress, "compress"},
    {AnalyticsFeature::compressionRestore, "compression_restore"},
    {AnalyticsFeature::copyImage, "copy_image"},
    {AnalyticsFeature::share, "share"},
    {AnalyticsFeature::dragOut, "drag_out"},
    {AnalyticsFeature::rename, "rename"},
    {AnalyticsFeature::trash, "trash"},
    {AnalyticsFeature::undo, "undo"},
    {AnalyticsFeature::redo, "redo"},
    {AnalyticsFeature::defaultViewer, "default_viewer"},
    {AnalyticsFeature::updateCheck, "update_check"},
    {AnalyticsFeature::updateDownload, "update_download"},
    {AnalyticsFeature::updateRestart, "update_restart"},
};

} // namespace

// Wraps each bare enum value of the table in the class type, which is what gives callers
// rawValue() on the elements.
QList<AnalyticsFeature> AnalyticsFeature::allCases()
{
    QList<AnalyticsFeature> cases;
    for (const AnalyticsFeature::Case value : RawValueTable::allCases(features))
        cases.append(value);
    return cases;
}

// The text has to be the one in the table, not the case name: "export" yields exportImage,
// "exportImage" yields nullopt.
std::optional<AnalyticsFeature> AnalyticsFeature::fromRawValue(const QString &rawValue)
{
    if (const auto value = RawValueTable::fromRawValue(features, rawValue))
        return AnalyticsFeature(*value);
    return std::nullopt;
}

QString AnalyticsFeature::rawValue() const
{
    return RawValueTable::rawValue(features, m_case);
}
