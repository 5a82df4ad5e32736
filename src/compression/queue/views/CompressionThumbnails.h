#pragma once

#include "compression/service/CompressionJob.h"
#include "model/pipeline/ImageRequestToken.h"
#include "model/pipeline/ThumbnailCache.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class CompressionQueue;
class QTimer;

// The thumbnails of the job list's rows, asked of the queue at the pixel
// size a row draws them. One load per row and key: a key holds the file's
// size, modification time and file number, so a file written over (or put
// back by an undo) loads again. Rows that leave the view have their load
// cancelled and their picture dropped; the queue's own cache answers them
// again without a decode. While the list scrolls, loads wait until it has
// rested for `restInterval`, so that rows flung past are never decoded.
// Main thread only.
class CompressionThumbnails : public QObject
{
    Q_OBJECT

public:
    // The side of a thumbnail's frame in points.
    static constexpr int frameSide = 28;
    static constexpr std::chrono::milliseconds restInterval{60};

    explicit CompressionThumbnails(CompressionQueue &queue, QObject *parent = nullptr);
    ~CompressionThumbnails() override;

    // The pixels a frame needs on a display of `scale`: 28 points times the
    // scale, rounded up, at least 1.
    static int pixelSize(double scale);

    // The thumbnail of `job` at `pixelSize` when it is loaded; otherwise
    // none, and a load is asked for unless one runs for this key; it starts
    // once the events in hand are handled, or once a scroll has rested. A
    // load for another key of the row is cancelled first.
    std::optional<QImage> image(const CompressionJob &job, int pixelSize);
    // The picture the row of `jobID` holds, without starting a load.
    std::optional<QImage> loadedImage(const QUuid &jobID) const;
    // Cancels the loads and drops the pictures of every row not in `ids`.
    void keepOnly(const QSet<QUuid> &ids);

    // The list scrolled: loads asked for wait until it rests.
    void scrolled();

    // How many loads were started; read by the benchmark.
    int loadsStarted() const { return m_loadsStarted; }

Q_SIGNALS:
    // The picture of the job's row arrived (or none could be made).
    void loaded(const QUuid &jobID);

private:
    struct Entry
    {
        ThumbnailCache::Key key;
        ImageRequestToken token;
        std::optional<QImage> image;
        // The job to load, until its load starts.
        std::optional<CompressionJob> pending;
        int pixelSize = 0;
    };

    void startPending();

    static QCoro::Task<> load(QPointer<CompressionQueue> queue, QPointer<CompressionThumbnails> owner,
                              CompressionJob job, int pixelSize, ImageRequestToken token);

    void finish(const QUuid &jobID, const ImageRequestToken &token, std::optional<QImage> image);

    QPointer<CompressionQueue> m_queue;
    QHash<QUuid, Entry> m_entries;
    int m_loadsStarted = 0;
    QTimer *m_start;
};
