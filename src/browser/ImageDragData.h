#pragma once

#include "export/service/ImageTransferService.h"
#include "export/service/TransferImage.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QMimeData>

#include <memory>

// The data of a drag out of the thumbnail collection. Images whose files
// show what the user sees travel as those files at once. Images with
// unsaved edits start rendering through the transfer service when the drag
// starts (named as transferFileNames() names them among all the dragged
// images, "photo 2.png"); the file list, when a receiver asks for it, waits
// for them at most `wait` milliseconds on the calling thread. An image that
// cannot be rendered in time, or fails (a file changed on disk), is left
// out; the others still arrive. cancel() ends the renders of a drag that
// ended without a drop; the rendered folder goes with the last owner of
// files().
class ImageDragData : public QMimeData
{
    Q_OBJECT
public:
    static constexpr int defaultWaitMilliseconds = 10'000;

    ImageDragData(QList<TransferImage> images, ImageTransferService &service,
                  int waitMilliseconds = defaultWaitMilliseconds);
    ~ImageDragData() override;

    // The URLs in the images' order: files as they are, rendered files once
    // ready.
    QList<QUrl> fileURLs() const;
    bool hasPendingRenders() const { return m_rendering; }
    void cancel();
    // The rendered files, kept alive by whoever holds them.
    std::shared_ptr<TransferFiles> files() const { return m_files; }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    // Waits for the renders (bounded) and keeps their files.
    void finishRendering() const;

    QList<TransferImage> m_images;
    int m_wait;
    bool m_rendering = false;
    CancellationToken m_token;
    QFuture<std::shared_ptr<TransferFiles>> m_future;
    mutable std::shared_ptr<TransferFiles> m_files;
    mutable bool m_failed = false;
};
