#pragma once

#include "platform/Cancellation.h"
#include "text/TextBlock.h"
#include "workspace/ImageTranslationState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class WorkspaceStore;

// Drives a window's in-image translation from recognition to result. For
// each new translation request of the store it awaits the recognised
// blocks, chooses the target (the first preferred language) and the source
// language, and sets its translation configuration, or invalidates it when
// the pair is the same; each of the two runs one translation through the
// store's translation provider, whose answers go back to the store. A
// cleared or replaced request cancels the run; a late answer is dropped by
// the store. Main thread only.
class ImageTranslationHost : public QObject
{
    Q_OBJECT

public:
    struct Configuration
    {
        QString source;
        QString target;
        friend bool operator==(const Configuration &, const Configuration &) = default;
    };

    explicit ImageTranslationHost(WorkspaceStore &store, QObject *parent = nullptr);
    ~ImageTranslationHost() override;

    const std::optional<Configuration> &configuration() const { return m_configuration; }
    // How often an unchanged configuration was invalidated.
    int invalidations() const { return m_invalidations; }

private:
    struct Pending
    {
        ImageTextRequest request;
        std::vector<TextBlock> blocks;
        std::vector<int> indices;
    };

    void requestChanged();
    static QCoro::Task<> recognize(QPointer<ImageTranslationHost> host, ImageTextRequest request,
                                   CancellationToken cancellation);
    static QCoro::Task<> translate(QPointer<ImageTranslationHost> host, CancellationToken cancellation);

    QPointer<WorkspaceStore> m_store;
    std::optional<QUuid> m_key;
    CancellationToken m_run;
    std::optional<Configuration> m_configuration;
    std::optional<Pending> m_pending;
    int m_invalidations = 0;
};
