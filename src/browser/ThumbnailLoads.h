#pragma once

#include "model/edit/EditRecipe.h"
#include "model/pipeline/ImageRequestToken.h"
#include "model/values/FileAccessLease.h"
#include "model/values/ImageAsset.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ImagePipeline;

// The pictures of the thumbnails in view. show() is given the items in view
// with what their pictures depend on (asset, source, recipe, revision, form,
// session); an item whose dependencies did not change keeps its picture or
// its running load, every other one starts a load through the pipeline,
// which decodes each file once per content and size and renders edits over
// the cached decode. Items that left the view have their loads cancelled
// and their pictures dropped. Late answers of cancelled or replaced loads
// are dropped.
class ThumbnailLoads : public QObject
{
    Q_OBJECT
public:
    // Decoded sizes: fixed per form, whatever the cell size.
    static constexpr int gridPixelSize = 512;
    static constexpr int filmstripPixelSize = 192;

    struct Request
    {
        // Already given its edit session's source, when it has one.
        ImageAsset asset;
        bool grid = true;
        QList<std::shared_ptr<const FileAccessLease>> leases;
        EditRecipe recipe;
        qint64 revision = 0;
        std::optional<QUuid> generation;
        // Queued behind the viewer's decodes (the filmstrip's pictures).
        bool background = false;
    };

    struct Picture
    {
        QImage image;
        // The failure's message when the picture could not be made.
        QString error;
        bool loading = false;
    };

    explicit ThumbnailLoads(ImagePipeline &pipeline, QObject *parent = nullptr);
    ~ThumbnailLoads() override;

    // The items now in view, each once.
    void show(const QList<Request> &requests);
    // Cancels every load and drops every picture.
    void clear();

    // The picture of an item in view; none for another.
    std::optional<Picture> picture(const QString &assetID) const;
    // Loads started by show() since the start, for tests and benchmarks.
    int started() const { return m_started; }

Q_SIGNALS:
    // A picture arrived or failed.
    void pictureChanged(const QString &assetID);

private:
    struct Item
    {
        QUrl source;
        bool grid = true;
        EditRecipe recipe;
        qint64 revision = 0;
        std::optional<QUuid> generation;
        ImageRequestToken token;
        Picture picture;
    };

    static QCoro::Task<> load(QPointer<ThumbnailLoads> self, QPointer<ImagePipeline> pipeline, Request request,
                              ImageRequestToken token);

    QPointer<ImagePipeline> m_pipeline;
    QHash<QString, Item> m_items;
    int m_started = 0;
};
