#pragma once

#include "export/service/ImageTransferService.h"
#include "export/service/TransferImage.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QList>
#include <QMimeData>

#include <functional>
#include <memory>
#include <optional>

// The data of a drag out of the thumbnail collection. Images whose files
// show what the user sees travel as those files at once. Images with
// unsaved edits start rendering off the main thread when the drag starts,
// each on its own (named as transferFileNames() names them among all the
// dragged images, "photo 2.png"). Asking for the file list never waits: it
// carries the files and the renders that are ready; a render still under way
// or failed (a file changed on disk) is left out, and the others still
// arrive. The receiver may ask once the drag has ended on its side, so the
// data answers until it is deleted; cancel() ends the renders of a drag that
// ended without a drop. The rendered folders handed out stay with whoever
// holds handedOut(), also after the data is gone.
class ImageDragData : public QMimeData
{
    Q_OBJECT
public:
    // Renders one edited image as a file named `name`, off the main thread;
    // ImageTransferService::promisedFile() when none is given.
    using Renderer = std::function<QFuture<std::shared_ptr<TransferFiles>>(TransferImage image, QString name,
                                                                           CancellationToken token)>;

    explicit ImageDragData(QList<TransferImage> images, Renderer render = {});
    ~ImageDragData() override;

    // The URLs in the images' order: files as they are, rendered files that
    // are ready.
    QList<QUrl> fileURLs() const;
    // Whether an edited image is still being rendered.
    bool hasPendingRenders() const;
    void cancel();
    using Handed = QList<std::shared_ptr<TransferFiles>>;
    // The rendered files given to a receiver so far, kept alive by whoever
    // holds the list; it grows as receivers ask.
    std::shared_ptr<const Handed> handedOut() const { return m_handedOut; }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    struct Render
    {
        qsizetype index = 0;
        QFuture<std::shared_ptr<TransferFiles>> future;
        // Taken once the render has finished; null when it failed.
        mutable std::optional<std::shared_ptr<TransferFiles>> files;
    };
    // The files of `render` when it has finished well; never waits.
    static std::shared_ptr<TransferFiles> readyFiles(const Render &render);

    QList<TransferImage> m_images;
    QList<Render> m_renders;
    CancellationToken m_token;
    std::shared_ptr<Handed> m_handedOut = std::make_shared<Handed>();
};
