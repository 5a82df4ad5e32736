/*
 * Carries an in-image translation from request to finished blocks in two chained coroutines. A
 * change of the store's request identifier starts recognize(), which gets the text blocks, picks
 * the language pair and leaves the work in m_pending and m_configuration. It then starts
 * translate(), which takes that work over, calls the provider and hands the result to the store.
 * Both share the run's cancellation token and hold the host by guarded pointer, since it may be
 * destroyed while they wait.
 */
#include "workspace/ImageTranslationHost.h"

#include "text/TextBlockLayout.h"
#include "text/TranslationProvider.h"
#include "workspace/ImageTextActions.h"
#include "workspace/StoreTask.h"
#include "workspace/WorkspaceStore.h"
#include "workspace/TaskOutcome.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

namespace {

// The block a response's client identifier names: a decimal integer with an
// optional sign, not negative and below `count`.
std::optional<int> blockIndex(const std::optional<QString> &identifier, std::size_t count)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    // The pattern comes first because toLongLong() alone would also accept surrounding spaces.
    if (!identifier || !decimal.match(*identifier).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = identifier->toLongLong(&ok);
    // With a count of 3, "+2" gives 2, while "3" and "-1" give nothing. A number too large for the
    // type clears `ok`.
    if (!ok || value < 0 || value >= qlonglong(count))
        return std::nullopt;
    return int(value);
}

} // namespace

ImageTranslationHost::ImageTranslationHost(WorkspaceStore &store, QObject *parent)
    : QObject(parent), m_store(&store)
{
    connect(&store, &WorkspaceStore::imageTranslationChanged, this, &ImageTranslationHost::requestChanged);
    // Starts a translation that was already requested before the host was created.
    requestChanged();
}

ImageTranslationHost::~ImageTranslationHost()
{
    m_run.cancel();
}

void ImageTranslationHost::requestChanged()
{
    if (!m_store)
        return;
    const std::optional<ImageTextRequest> &request = m_store->imageTranslation().request;
    const std::optional<QUuid> key = request ? std::optional<QUuid>(request->id) : std::nullopt;
    // The signal also arrives when only the phase changes, as after setTranslating(). Without this
    // test such an update would cancel and restart the very run that caused it.
    if (key == m_key)
        return;
    m_key = key;
    m_run.cancel();
    m_run = CancellationToken();
    if (!request) {
        // Drops prepared blocks too, so a translate() that has yet to begin finds nothing to do.
        m_pending.reset();
        m_configuration.reset();
        return;
    }
    // The translator gets ready while the text is recognised.
    if (m_store->translationProvider)
        m_store->translationProvider->preload();
    detachTask(recognize(QPointer(this), *request, m_run));
}

QCoro::Task<> ImageTranslationHost::recognize(QPointer<ImageTranslationHost> host, ImageTextRequest request,
                                              CancellationToken cancellation)
{
    // Dereferences the host without a check, which holds because the coroutine runs at once from
    // requestChanged(), up to its first wait.
    QCoro::Task<std::optional<std::vector<TextBlock>>> recognizing =
        ImageTextActions::recognizeTranslationBlocks(host->m_store, request, cancellation);
    std::optional<std::vector<TextBlock>> blocks = co_await std::move(recognizing);
    if (!blocks || cancellation.isCancelled() || !host || !host->m_store)
        co_return;
    WorkspaceStore &store = *host->m_store;
    const QStringList preferred = store.preferredLanguages ? store.preferredLanguages() : QStringList();
    // The fallback is the locale's name, written like "de_DE"; only its base language is used to
    // choose the source.
    const QString target = preferred.isEmpty() ? QLocale().name() : preferred.first();
    const auto source = TextBlockLayout::translationSource(*blocks, TextBlockLayout::baseLanguageCode(target));
    // No source means that no block needs translating; otherwise the pair holds the source
    // language and the indices of the blocks to send.
    if (!source) {
        store.text().failTranslation(
            QCoreApplication::translate("ImageTranslationHost", "The text is already in your language."), request);
        co_return;
    }
    if (!store.text().isCurrentTranslation(request))
        co_return;
    store.text().setTranslating(request);
    // Set before translate() starts, which takes its input from these members and not from
    // arguments.
    host->m_pending = Pending{request, std::move(*blocks), source->second};
    const Configuration configuration{source->first, target};
    // Setting an equal pair would look like no change, so the repeat is counted instead.
    if (host->m_configuration == configuration)
        ++host->m_invalidations;
    host->m_configuration = configuration;
    detachTask(translate(host, cancellation));
}

QCoro::Task<> ImageTranslationHost::translate(QPointer<ImageTranslationHost> host, CancellationToken cancellation)
{
    if (!host || !host->m_pending || !host->m_configuration || !host->m_store)
        co_return;
    // Moved out so that the blocks are translated once and belong to this run, whatever a newer
    // request stores in the host.
    Pending pending = std::move(*host->m_pending);
    host->m_pending.reset();
    const Configuration configuration = *host->m_configuration;
    // A shared pointer keeps the provider alive across the waits, even if the store lets go of it.
    const std::shared_ptr<TranslationProvider> provider = host->m_store->translationProvider;
    const QPointer<WorkspaceStore> store = host->m_store;
    if (!provider)
        co_return;
    QList<TranslationProvider::Request> requests;
    // Each request carries its block's index as text. Indices 0 and 2 are sent as "0" and "2", and
    // the answer marked "2" fills block 2 in whatever order it comes; block 1 stays untranslated.
    for (const int index : pending.indices)
        requests.append({pending.blocks[std::size_t(index)].text, QString::number(index)});
    QList<TranslationProvider::Response> responses;
    try {
        QCoro::Task<> preparing = provider->prepare(configuration.source, configuration.target, cancellation);
        co_await std::move(preparing);
        QCoro::Task<QList<TranslationProvider::Response>> translating =
            provider->translate(configuration.source, configuration.target, requests, cancellation);
        responses = co_await std::move(translating);
    } catch (const CancelledError &) {
        co_return;
    } catch (const std::exception &error) {
        if (store)
            store->text().failTranslation(TaskOutcome::describe(error), pending.request);
        co_return;
    }
    if (!store)
        co_return;
    // Answers with a missing, malformed or out-of-range identifier are skipped. If two name the
    // same block, the later one stays.
    for (const TranslationProvider::Response &response : std::as_const(responses))
        if (const std::optional<int> index = blockIndex(response.clientIdentifier, pending.blocks.size()))
            pending.blocks[std::size_t(*index)].translation = response.targetText;
    // finishTranslation() compares the request once more, which drops an answer that comes after
    // the image, its revision or the request has changed.
    store->text().finishTranslation(std::move(pending.blocks), pending.request);
}
