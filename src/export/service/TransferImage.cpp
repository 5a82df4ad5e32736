/*
 * Fixes what a transfer needs to know about an image when it starts, and names the files it
 * produces. The constructor reads the session's recipe and source once; copiesOriginal() then
 * decides in transferFileNames() whether a file keeps its own extension.
 */
#include "export/service/TransferImage.h"

#include "model/edit/ImageEditSession.h"

#include <QFileInfo>
#include <QSet>

TransferImage::TransferImage(ImageAsset asset, const ImageEditSession *session,
                             QList<std::shared_ptr<const FileAccessLease>> leases)
    : asset(std::move(asset))
    , leases(std::move(leases))
{
    // The parameter `asset` has been moved from and hides the member, hence `this->`.
    source = this->asset.url;
    if (!session)
        return;
    recipe = session->recipe();
    if (session->sourceSnapshot())
        source = *session->sourceSnapshot();
    else
        sourceExpected = session->fileVersion();
    usesOriginal = session->recipe() == session->savedRecipe();
}

ExportOptions transferExportOptions()
{
    ExportOptions options;
    options.format = ExportFormat::png;
    options.quality = 0.9;
    options.preserveMetadata = true;
    options.includeLocation = false;
    options.background = ExportOptions::Background::white;
    return options;
}

QStringList transferFileNames(const QList<TransferImage> &images)
{
    QStringList names;
    QSet<QString> taken;
    for (const TransferImage &image : images) {
        const QFileInfo file(image.asset.url.path());
        const QString stem = file.completeBaseName();
        const QString extension = image.copiesOriginal() ? file.suffix() : QStringLiteral("png");
        const QString dotted = extension.isEmpty() ? QString() : u'.' + extension;
        QString candidate = stem + dotted;
        // Names are compared in lower case but keep their own: "a.jpg" and "A.gif", both rendered,
        // become "a.png" and "A 2.png".
        for (int n = 2; taken.contains(candidate.toLower()); ++n)
            candidate = stem + u' ' + QString::number(n) + dotted;
        taken.insert(candidate.toLower());
        names.append(candidate);
    }
    return names;
}
