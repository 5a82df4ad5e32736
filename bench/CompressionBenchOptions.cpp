/*
 * Takes the compression options out of the command line and converts them into one checked value.
 * The options are all removed first, which leaves the caller its remaining arguments, and then the
 * mode, format and output are applied in turn. A missing mode, an unknown word or a malformed
 * number that the mode uses gives no result, and the finished options must also pass their own
 * validity check.
 */
#include "CompressionBenchOptions.h"
#include "SearchBench.h"

std::optional<CompressionOptions> compressionOptionsFrom(QStringList &arguments, const QString &outputFolder)
{
    bool missing = false;
    bool failed = false;
    auto take = [&](const char *name) {
        const std::optional<QString> value = SearchBench::takeOption(arguments, QLatin1String(name), &missing);
        // Gathers the flag after each call, so a missing value stays noted even if a later call
        // clears the flag.
        failed = failed || missing;
        return value;
    };
    const std::optional<QString> mode = take("--mode");
    const std::optional<QString> format = take("--format");
    const std::optional<QString> quality = take("--quality");
    const std::optional<QString> bytes = take("--bytes");
    const std::optional<QString> output = take("--output");
    if (failed || !mode)
        return std::nullopt;

    CompressionOptions options;
    if (*mode == QLatin1String("target")) {
        bool number = false;
        // Without --bytes the target is 2,000,000 bytes. The number flag counts only when a value
        // was given, since otherwise it was never set.
        options.targetBytes = bytes ? bytes->toULongLong(&number) : 2'000'000;
        failed = bytes && !number;
    } else if (*mode == QLatin1String("quality")) {
        options.setMode(CompressionMode::custom);
        bool number = false;
        // Without --quality the default of the options stays. In the other modes a given quality
        // is removed from the arguments but has no effect.
        if (quality)
            options.customQuality = quality->toDouble(&number);
        failed = quality && !number;
    } else if (*mode != QLatin1String("smart")) {
        return std::nullopt;
    }
    if (format) {
        bool known = false;
        for (const CompressionFormat candidate : CompressionFormat::allCases()) {
            if (candidate.rawValue().compare(*format, Qt::CaseInsensitive) == 0) {
                options.format = candidate;
                known = true;
            }
        }
        failed = failed || !known;
    }
    if (output) {
        // The names must stand in the order of CompressionOutput::allCases(), because the index
        // found here picks the case there.
        const QStringList names{QStringLiteral("suffix"), QStringLiteral("folder"), QStringLiteral("overwrite")};
        const qsizetype index = names.indexOf(*output);
        if (index < 0)
            return std::nullopt;
        options.output = CompressionOutput::allCases().at(index);
        options.folder = QUrl::fromLocalFile(outputFolder);
    }
    if (failed || !options.isValid())
        return std::nullopt;
    return options;
}
