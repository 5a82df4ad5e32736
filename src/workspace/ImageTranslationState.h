#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/FileAccessLease.h"
#include "model/values/ImageAsset.h"
#include "text/TextBlock.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class AnalyticsOperation;
class ImageEditSession;

// A request to read or translate the text of one image, as it was when the
// request was made: the asset (reading from its original pixels), its
// recipe and edit revision, and the leases and edit session the request
// keeps while it lives.
struct ImageTextRequest
{
    QUuid id;
    QString assetID;
    ImageAsset asset;
    EditRecipe recipe;
    qint64 revision = 0;
    QList<std::shared_ptr<const FileAccessLease>> leases;
    QPointer<ImageEditSession> owner;
    // True: the text goes to the translation popup; false: to the clipboard.
    bool translates = false;

    friend bool operator==(const ImageTextRequest &, const ImageTextRequest &) = default;
};

// The window's in-image translation: the request while text is read or
// translated, and the translated blocks while they are shown over their
// image. A request and a result are never present together once an action
// has finished.
struct ImageTranslationState
{
    enum class Phase { recognizing, translating };

    // The shown translation: the image and edit revision it was made for.
    struct Result
    {
        QString assetID;
        qint64 revision = 0;
        std::vector<TextBlock> blocks;
        friend bool operator==(const Result &, const Result &) = default;
    };

    Phase phase = Phase::recognizing;
    // The usage report of the running translation.
    std::shared_ptr<AnalyticsOperation> measurement;
    std::optional<ImageTextRequest> request;
    std::optional<Result> result;

    bool isActive() const { return request || result; }
    friend bool operator==(const ImageTranslationState &, const ImageTranslationState &) = default;
};
