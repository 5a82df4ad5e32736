#pragma once

#include "model/pipeline/ImageRequestToken.h"
#include "model/pipeline/ThumbnailCache.h"
#include "workspace/RecentDocuments.h"

#include <QHash>
#include <QImage>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// Draws each entry of the home view's list of recent documents as a 60-pixel
// row: a 40-pixel thumbnail (the file's icon until one is there, and for
// folders and missing files), the name, the folder it lies in and, for a
// file that is gone, "Unavailable". The row is filled while it holds the
// focus, and while the pointer is over an available entry.
//
// Thumbnails are asked for at the pixel size of the 40-pixel box on the
// row's display, once per file version and size: painting a row again never
// starts a load, a changed file or display does, after cancelling the row's
// previous load. Main thread only.
class RecentDocumentRow : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using Loader
        = std::function<QCoro::Task<std::optional<QImage>>(RecentDocuments::Entry, int pixelSize, ImageRequestToken)>;
    // The entry shown at a list index; none for an index that shows none.
    using EntryAt = std::function<const RecentDocuments::Entry *(const QModelIndex &)>;

    struct ThumbnailRequest
    {
        ThumbnailCache::Key version;
        int pixelSize = 0;
        friend bool operator==(const ThumbnailRequest &, const ThumbnailRequest &) = default;
    };

    static constexpr int rowHeight = 60;
    static constexpr int thumbnailSide = 40;

    RecentDocumentRow(EntryAt entryAt, Loader loader, QObject *parent = nullptr);
    ~RecentDocumentRow() override;

    // The pixel size of the thumbnail box at a display scale: 40 at 1, 80 at 2.
    static int pixelSize(qreal displayScale);
    // The name shown: the last path component, or the whole path when that
    // is empty.
    static QString displayName(const QUrl &url);
    // The folder shown: the path without its last component, the home
    // folder written "~".
    static QString folderText(const QUrl &url);

    // The details line in `width` pixels: the folder, cut in the middle to
    // leave room for the "Unavailable" tag that follows it for a missing
    // file, which is never cut.
    static QStringList detailTexts(const QFontMetrics &metrics, const RecentDocuments::Entry &entry, int width);

    // The thumbnail loaded for the entry at this scale; none while it loads
    // or when there is none. Starts a load when the request changed.
    std::optional<QImage> thumbnail(const RecentDocuments::Entry &entry, qreal displayScale);
    // Loads started so far.
    int loadCount() const { return m_loadCount; }
    // Forgets the rows of entries no longer listed, cancelling their loads.
    void keepOnly(const QList<RecentDocuments::Entry> &entries);

    // The row under a mouse press, drawn at 65 % opacity; none to clear.
    void setPressedRow(const QModelIndex &index) { m_pressed = index; }
    bool isPressed(const QModelIndex &index) const { return m_pressed.isValid() && m_pressed == index; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    // A thumbnail arrived for the entry of this id.
    void thumbnailArrived(const QString &id);

private:
    QPersistentModelIndex m_pressed;

    struct Row
    {
        ThumbnailRequest request;
        ImageRequestToken token;
        std::optional<QImage> thumbnail;
    };
    static QCoro::Task<> load(QPointer<RecentDocumentRow> self, Loader loader, RecentDocuments::Entry entry,
                              ThumbnailRequest request, ImageRequestToken token);

    EntryAt m_entryAt;
    Loader m_loader;
    QHash<QString, Row> m_rows;
    int m_loadCount = 0;
};
