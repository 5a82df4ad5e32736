/*
 * Translates between what the user types or sees in the form and the values in the options. Both
 * typed fields go through one strict number reader and report unusable text as 0 instead of
 * throwing. The longest side is also checked against its range here, while a target's accepted
 * limits are not applied. Loading runs the other way and writes a text only when it has a custom
 * value for it, so earlier typing otherwise survives.
 */
#include "compression/service/CompressionSettingsFields.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr auto offeredLongestSides = CompressionSettingsFields::offeredLongestSides;
constexpr auto offeredTargets = CompressionSettingsFields::offeredTargets;

struct ReadNumber
{
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// A whole decimal number with an optional sign and nothing else, after the
// full-width forms become plain; none when there is no such number or its
// magnitude exceeds 64 bits.
std::optional<ReadNumber> readNumber(const QString &typed)
{
    QString text = typed.normalized(QString::NormalizationForm_KC);
    if (text.isEmpty())
        text = typed;
    ReadNumber number;
    qsizetype position = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        number.negative = text.front() == u'-';
        position = 1;
    }
    // Refuses an empty text or a lone sign, which would otherwise pass the loop untouched and read
    // as 0.
    if (position == text.size())
        return std::nullopt;
    for (; position < text.size(); ++position) {
        const char16_t character = text.at(position).unicode();
        if (character < u'0' || character > u'9')
            return std::nullopt;
        const std::uint64_t digit = character - u'0';
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit of 5 still fits and gives the 64-bit
        // maximum, while 6 is refused.
        if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        number.magnitude = number.magnitude * 10 + digit;
    }
    return number;
}

} // namespace

int CompressionSettingsFields::maximumDimension(const QString &text)
{
    const std::optional<ReadNumber> number = readNumber(text);
    // The range is checked on the 64-bit magnitude, so the narrowing to int below cannot lose
    // digits.
    if (!number || number->negative || number->magnitude < 1 || number->magnitude > 32'768)
        return 0;
    return int(number->magnitude);
}

std::uint64_t CompressionSettingsFields::targetBytes(const QString &text, CompressionByteUnit unit)
{
    const std::optional<ReadNumber> number = readNumber(text);
    if (!number || (number->negative && number->magnitude != 0))
        return 0;
    std::uint64_t bytes = 0;
    // Without the overflow check, 18446744073710 MB would wrap to 448,384 bytes, which lies within
    // the accepted target sizes.
    if (__builtin_mul_overflow(number->magnitude, unit.bytes(), &bytes))
        return std::numeric_limits<std::uint64_t>::max();
    return bytes;
}

QString CompressionSettingsFields::longestSideMessage()
{
    return QCoreApplication::translate("CompressionSettingsFields", "Enter a whole number from 1 to 32768.");
}

QString CompressionSettingsFields::targetMessage()
{
    return QCoreApplication::translate("CompressionSettingsFields", "Enter a size from 50 KB to 100 MB.");
}

double CompressionSettingsFields::sliderQuality(double value)
{
    // For example, 0.456 becomes 0.46, and 0.004 rounds to 0 and is raised to 0.01. There is no
    // upper limit here.
    return std::max(0.01, std::round(value * 100) / 100);
}

QString CompressionSettingsFields::qualityText(double quality)
{
    const QLocale locale;
    return locale.toString(std::round(quality * 100), 'f', 0) + locale.percent();
}

QString CompressionSettingsFields::modeDescription(const CompressionOptions &options)
{
    const auto describe = [](const char *text) {
        return QCoreApplication::translate("CompressionSettingsFields", text, "Compression mode description");
    };
    const std::optional<int> side = options.maximumDimension;
    // A side below 1, such as the 0 that stands for unusable text, counts as unset, so no
    // description names it.
    const bool named = side && *side >= 1;
    QString text;
    switch (options.mode()) {
    case CompressionMode::smart:
        text = named ? describe("Looks the same, much smaller. Also scales the longest side down to %1 px.")
                     : describe("Keeps the dimensions. Looks the same, much smaller. Best for most images.");
        break;
    case CompressionMode::targetSize:
        text = named ? describe("Scales the longest side down to %1 px, then lowers quality to reach the target.")
                     : describe("Keeps the dimensions when possible. Lowers quality first, and only reduces "
                                "dimensions if needed.");
        break;
    case CompressionMode::custom:
        text = named ? describe("Scales the longest side down to %1 px. Lower quality makes smaller files. PNG is "
                                "always compressed without loss.")
                     : describe("Keeps the dimensions. Lower quality makes smaller files. PNG is always compressed "
                                "without loss.");
        break;
    }
    // The texts without a side have no %1 to fill, so they must not reach arg().
    if (!named)
        return text;
    QLocale locale;
    // Keeps the side as plain digits, 2560 and not 2,560, as it is typed in the field.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return text.arg(locale.toString(*side));
}

void CompressionSettingsFields::load(const CompressionOptions &options)
{
    const std::optional<int> side = options.maximumDimension;
    // Assigned on every load, so an offered or missing side also clears an earlier custom choice.
    customLongestSideChosen =
        side && std::find(offeredLongestSides.begin(), offeredLongestSides.end(), *side) == offeredLongestSides.end();
    if (customLongestSideChosen && *side > 0)
        longestSideText = QString::number(*side);

    const std::optional<std::uint64_t> target = options.targetBytes;
    // Returning here leaves customTargetChosen as it was, so unlike the side's flag an earlier
    // custom choice stays set.
    if (!target || *target == 0
        || std::find(offeredTargets.begin(), offeredTargets.end(), *target) != offeredTargets.end())
        return;
    customTargetChosen = true;
    // The unit must be set first, since the text is divided by it: 750,000 gives "750" in KB, and
    // 2,500,000 gives "2" in MB, which reads back as 2,000,000.
    targetUnit = *target >= 1'000'000 ? CompressionByteUnit::megabytes : CompressionByteUnit::kilobytes;
    targetText = QString::number(*target / targetUnit.bytes());
}
