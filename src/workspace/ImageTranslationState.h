#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

// A request to read or translate the text of one image.
struct ImageTextRequest
{
    QUuid id;
    QString assetID;
    friend bool operator==(const ImageTextRequest &, const ImageTextRequest &) = default;
};

// One translated passage, placed over the image in its pixels.
struct TranslatedTextBlock
{
    QString text;
    QRectF bounds;
    friend bool operator==(const TranslatedTextBlock &, const TranslatedTextBlock &) = default;
};

// The window's in-image translation: the request while text is read or
// translated, and the translated passages while they are shown over their
// image.
struct ImageTranslationState
{
    enum class Phase { recognizing, translating };

    Phase phase = Phase::recognizing;
    std::optional<ImageTextRequest> request;
    std::optional<QString> resultAssetID;
    std::optional<QList<TranslatedTextBlock>> result;

    bool isActive() const { return request || result; }
    friend bool operator==(const ImageTranslationState &, const ImageTranslationState &) = default;
};
