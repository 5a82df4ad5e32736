/*
 * Runs one update cycle at a time, from a signed feed to an exchanged installation. beginCycle
 * fetches the feed and its signature, feedArrived verifies them and picks a release, and the
 * user's answers lead on through download, unpacked and offerInstallation to install. A cycle
 * closes in the no-update branch of feedArrived, in endCycle or in fail, and each of them clears
 * the busy flag so that another check can begin. Callbacks handed out along the way carry their
 * cycle's number and do nothing once m_cycle has moved on. Work on staging folders mostly goes to
 * a pool of one thread, so those jobs run one after another.
 */
#include "system/UpdateEngine.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "system/UpdateFeed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace {

const QString automaticKey = QStringLiteral("automaticallyChecksForUpdates");
// Holds ISO text in UTC, written by feedArrived and read back by lastUpdateCheckDate.
const QString lastCheckKey = QStringLiteral("lastUpdateCheckDate");
// An Ed25519 signature is 64 raw bytes, so get() aborts a longer reply instead of reading it to
// its end.
constexpr qint64 signatureLimit = 64;
constexpr qint64 secondsPerDay = 24 * 60 * 60;

// The default of replaceInstallation. unpacked() has already checked the root, but the user may
// have taken a long time to answer since, so it is checked again right before the exchange. A
// refusal throws before anything has moved.
void replaceByExchange(const QString &staged, const QString &root)
{
    UpdateInstallation::checkRoot(root, staged);
    UpdateInstallation::exchange(staged, root);
}

} // namespace

// Counts every request, so that a test can prove that none left.
class UpdateEngine::Network : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    int requests = 0;

protected:
    // Qt routes get() and the other verbs through this virtual, so one increment here covers them.
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        ++requests;
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    }
};

// Needs a living QCoreApplication for the executable's path. The key is built in as hexadecimal
// text, and start() insists on 32 bytes of it, which is 64 digits.
UpdateEngine::Options UpdateEngine::buildOptions()
{
    Options options;
    options.feedURL = QUrl(QStringLiteral(OSTRANI_UPDATE_FEED_URL), QUrl::StrictMode);
    options.publicKey = QByteArray::fromHex(QByteArrayLiteral(OSTRANI_UPDATE_PUBLIC_KEY));
    options.runningVersion = QStringLiteral(OSTRANI_VERSION);
    options.layout = InstallLayout::detect(QCoreApplication::applicationFilePath());
    options.defaults = &UserDefaults::standard();
    return options;
}

// m_clock reads m_options and not the parameter, which has been moved from by then; this relies on
// m_options being declared before m_clock. The driver and the delegate are not owned and must live
// as long as the engine can call them.
UpdateEngine::UpdateEngine(Options options, UpdateUserDriver &driver, UpdateEngineDelegate *delegate,
                           QObject *parent)
    : QObject(parent), replaceInstallation(replaceByExchange),
      relaunch([](const QString &executable) { QProcess::startDetached(executable, QStringList()); }),
      quit([] { QCoreApplication::quit(); }), m_options(std::move(options)), m_driver(driver),
      m_delegate(delegate), m_network(new Network(this)),
      m_clock(m_options.clock ? *m_options.clock : Clock::system())
{
    // With a single thread, the sweep, the check of an unpacked release and the removal of a
    // folder cannot overlap.
    m_housekeeping.setMaxThreadCount(1);
}

UpdateEngine::~UpdateEngine()
{
    // Nothing that ends now reports to the driver.
    ++m_cycle;
    // The cycle's number has already moved, so the finished signals that abort() emits here lead
    // nowhere.
    stopRequests();
    m_transfer.reset();
    removeStaging();
    // The removal queued just above runs to its end before the members are destroyed.
    m_housekeeping.waitForDone();
}

bool UpdateEngine::start(QString *error)
{
    if (m_started)
        return true;
    // Without a feed address the engine stays off and `error` is left untouched; only an unusable
    // address or key fills it.
    if (!isConfigured())
        return false;
    if (!UpdateFeed::isAllowedDownloadURL(m_options.feedURL, m_options.allowsLoopbackHttp)
        || m_options.publicKey.size() != 32) {
        if (error)
            *error = QStringLiteral("the update feed's address or key is not usable");
        return false;
    }
    m_started = true;
    // What a killed update left beside the installation goes first.
    if (m_options.layout.isSelfContained())
        m_sweep = QtConcurrent::run(&m_housekeeping, [root = m_options.layout.root] {
            // Works on its own copy of the root, so the pool's thread never touches the engine.
            UpdateInstallation::sweepAbandoned(root);
        });
    scheduleDailyCheck();
    Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    return true;
}

bool UpdateEngine::canCheckForUpdates() const
{
    return m_started && !m_busy;
}

// Without a defaults store the answer is true, and the setter below changes nothing.
bool UpdateEngine::automaticallyChecksForUpdates() const
{
    return !m_options.defaults || m_options.defaults->boolValue(automaticKey, true);
}

void UpdateEngine::setAutomaticallyChecksForUpdates(bool on)
{
    if (!m_options.defaults || on == automaticallyChecksForUpdates())
        return;
    m_options.defaults->set(automaticKey, on);
    Q_EMIT automaticallyChecksForUpdatesChanged(on);
}

// A stored text that does not parse counts as no check at all, which makes checkIfDue see a check
// as due.
std::optional<QDateTime> UpdateEngine::lastUpdateCheckDate() const
{
    if (!m_options.defaults || !m_options.defaults->contains(lastCheckKey))
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(m_options.defaults->stringValue(lastCheckKey), Qt::ISODate);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

void UpdateEngine::checkForUpdatesInBackground()
{
    beginCycle(false);
}

void UpdateEngine::checkForUpdates()
{
    beginCycle(true);
}

int UpdateEngine::requestCount() const
{
    return m_network->requests;
}

// The callback arms the next call itself, so one call from start() keeps the chain going. The
// first look comes an hour after the start, not at once.
void UpdateEngine::scheduleDailyCheck()
{
    // Every hour, so that a day is not missed by much after a suspend.
    m_clock.callAt(m_clock.now() + std::chrono::hours(1), this, [this] {
        checkIfDue();
        scheduleDailyCheck();
    });
}

// Due means no recorded check, or one at least 86,400 seconds old. After a check at 10:10, a look
// at 10:05 the next day counts 86,100 seconds and waits; the look at 11:05 counts 89,700 and
// starts one.
void UpdateEngine::checkIfDue()
{
    const auto last = lastUpdateCheckDate();
    if (automaticallyChecksForUpdates() && canCheckForUpdates()
        && (!last || last->secsTo(m_clock.currentDateTime()) >= secondsPerDay))
        checkForUpdatesInBackground();
}

// Compares the public answer before and after, not the flag, so setting the same value twice emits
// nothing.
void UpdateEngine::setBusy(bool busy)
{
    const bool could = canCheckForUpdates();
    m_busy = busy;
    if (could != canCheckForUpdates())
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
}

// A check asked for while a cycle is running is dropped, not queued, even when the user asked for
// it.
void UpdateEngine::beginCycle(bool userInitiated)
{
    if (!canCheckForUpdates())
        return;
    ++m_cycle;
    m_userInitiated = userInitiated;
    m_checkCancelled = false;
    m_item.reset();
    setBusy(true);
    if (userInitiated) {
        const int cycle = m_cycle;
        // Ends both requests; the cycle then ends as they finish.
        m_driver.showUserInitiatedUpdateCheck([this, cycle] {
            // The pointers turn null once the replies are deleted, and then there is nothing left
            // to cancel.
            if (cycle != m_cycle || (!m_feedReply && !m_signatureReply))
                return;
            // Must be set before the requests are stopped: abort() emits finished before it
            // returns, and the last reply to end runs feedArrived(), which reads this flag.
            m_checkCancelled = true;
            stopRequests();
        });
    }
    QUrl signatureURL = m_options.feedURL;
    // A feed at /feed.json has its signature at /feed.json.sig; the rest of the address stays the
    // same.
    signatureURL.setPath(signatureURL.path() + QStringLiteral(".sig"));
    m_feedReply = get(m_options.feedURL, UpdateFeed::maximumSize);
    m_signatureReply = get(signatureURL, signatureLimit);
    // The reply that ends first finds the other unfinished and does nothing; the second one leads
    // on to feedArrived(). Failed and aborted replies emit finished too, so errors take the same
    // path.
    for (QNetworkReply *reply : {m_feedReply.data(), m_signatureReply.data()})
        connect(reply, &QNetworkReply::finished, this, [this, cycle = m_cycle] {
            if (cycle == m_cycle && m_feedReply && m_signatureReply && m_feedReply->isFinished()
                && m_signatureReply->isFinished())
                feedArrived();
        });
}

// A limit of zero or less leaves the size unchecked. The caller must delete the reply, as
// feedArrived does.
QNetworkReply *UpdateEngine::get(const QUrl &url, qint64 limit)
{
    QNetworkRequest request(url);
    // Every hop is checked against the same rules as the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // A server that stops sending ends the request, and so the check, so
    // that a later one can start.
    request.setTransferTimeout(int(m_options.transferTimeout.count()));
    QNetworkReply *reply = m_network->get(request);
    // Under this policy the reply waits at each redirect until redirectAllowed is emitted. A
    // refused target aborts it, so feedArrived sees a reply with an error.
    connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl &target) {
        if (UpdateFeed::isAllowedDownloadURL(target, m_options.allowsLoopbackHttp))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    if (limit > 0)
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
            // The total is -1 while the server has announced no length, so the bytes received are
            // checked as well. An announced length over the limit ends the request early.
            if (received > limit || total > limit) {
                reply->setProperty("tooLarge", true);
                reply->abort();
            }
        });
    return reply;
}

void UpdateEngine::feedArrived()
{
    QNetworkReply *feedReply = m_feedReply;
    QNetworkReply *signatureReply = m_signatureReply;
    // Deferred, because this runs inside the finished signal of one of the replies and both are
    // still read below.
    feedReply->deleteLater();
    signatureReply->deleteLater();
    // A check the user cancelled closes the driver's display and is not reported as an error.
    if (m_checkCancelled) {
        m_driver.dismissUpdateInstallation();
        return endCycle();
    }
    if (!UpdateFeed::isAllowedDownloadURL(m_options.feedURL, m_options.allowsLoopbackHttp))
        return fail(QStringLiteral("the feed's address is not allowed"));
    if (feedReply->error() != QNetworkReply::NoError || signatureReply->error() != QNetworkReply::NoError)
        return fail(QStringLiteral("the feed cannot be fetched"));
    const QByteArray feed = feedReply->readAll();
    const QByteArray signature = signatureReply->readAll();
    if (feedReply->property("tooLarge").toBool() || feed.size() > UpdateFeed::maximumSize)
        return fail(QStringLiteral("the feed is too large"));
    // The signature covers the bytes exactly as received, so it is checked before the parser sees
    // them.
    if (!UpdateFeed::verifySignature(feed, signature, m_options.publicKey))
        return fail(QStringLiteral("the feed's signature does not match"));
    QList<UpdateItem> items;
    try {
        items = UpdateFeed::parse(feed);
    } catch (const UpdateError &error) {
        return fail(QString::fromStdString(error.what()));
    }
    // Recorded only after the feed was verified and parsed. A failed check keeps the old date, so
    // the next hourly look can try again.
    if (m_options.defaults) {
        m_options.defaults->set(lastCheckKey, m_clock.currentDateTime().toUTC().toString(Qt::ISODate));
        Q_EMIT lastUpdateCheckDateChanged();
    }
    m_item = UpdateFeed::newestUpdate(items, m_options.runningVersion);
    // A background check that finds nothing stays silent towards the driver. The delegate hears of
    // it either way, with true as its first argument, where endCycle and fail pass false.
    if (!m_item) {
        const UpdateError none("no update is available");
        setBusy(false);
        if (m_userInitiated)
            m_driver.showUpdateNotFound(none, {});
        if (m_delegate)
            m_delegate->didFinishUpdateCycle(true, nullptr);
        return;
    }
    // An address that must not be opened is emptied, and the release is still offered without it.
    if (!UpdateFeed::isOpenableInformationURL(m_item->informationURL))
        m_item->informationURL.clear();
    // Decided by the layout alone; answerFound then refuses to download for an installation that
    // is not self-contained.
    m_item->isInformationOnly = !m_options.layout.isSelfContained();
    const int cycle = m_cycle;
    // The engine stays busy until the driver answers, so no other check starts while the offer is
    // open.
    m_driver.showUpdateFound(*m_item, [this, cycle](UpdateChoice choice) {
        if (cycle == m_cycle)
            answerFound(choice);
    });
}

void UpdateEngine::answerFound(UpdateChoice choice)
{
    if (choice == UpdateChoice::install && m_item && !m_item->isInformationOnly)
        return download();
    endCycle();
}

void UpdateEngine::download()
{
    // Tested before the staging folder is made, so a refusal leaves nothing on the disk.
    if (!UpdateFeed::isAllowedDownloadURL(m_item->archiveURL, m_options.allowsLoopbackHttp))
        return fail(QStringLiteral("the archive's address is not allowed"));
    // The sweep at start must not take the new staging folder for an old one.
    m_sweep.waitForFinished();
    try {
        m_staging = UpdateInstallation::createStaging(m_options.layout.root);
    } catch (const UpdateError &error) {
        return fail(error);
    }
    // mkdir also fails when the path exists, so the release is unpacked into a new folder. fail()
    // removes the staging folder around it.
    if (::mkdir(QFile::encodeName(stagedPath()).constData(), 0755) != 0)
        return fail(QStringLiteral("the staging folder cannot be written"));

    const int cycle = m_cycle;
    m_driver.showDownloadInitiated([this, cycle] {
        if (cycle == m_cycle && m_transfer)
            m_transfer->cancel();
    });
    // Taken from the signed feed and not from the server's reply, so the total is known before the
    // first byte.
    m_driver.showDownloadDidReceiveExpectedContentLength(quint64(m_item->archiveLength));
    UpdateTransfer::Request request;
    request.url = m_item->archiveURL;
    request.length = m_item->archiveLength;
    request.sha256 = m_item->archiveSHA256;
    request.destination = stagedPath();
    request.allowsLoopbackHttp = m_options.allowsLoopbackHttp;
    request.transferTimeout = m_options.transferTimeout;
    m_transfer = std::make_unique<UpdateTransfer>(request);
    connect(m_transfer.get(), &UpdateTransfer::received, this, [this, cycle](qint64 bytes) {
        if (cycle == m_cycle)
            m_driver.showDownloadDidReceiveData(quint64(bytes));
    });
    // Shared by two handlers that outlive this method, and made anew for each download so that it
    // starts out false.
    auto verified = std::make_shared<bool>(false);
    connect(m_transfer.get(), &UpdateTransfer::downloaded, this, [this, cycle, verified] {
        if (cycle != m_cycle)
            return;
        *verified = true;
        m_driver.showDownloadDidStartExtractingUpdate();
    });
    connect(m_transfer.get(), &UpdateTransfer::unpackProgress, this, [this, cycle, verified](double fraction) {
        // Until the download is verified, the progress shown is the
        // download's.
        if (cycle == m_cycle && *verified)
            m_driver.showExtractionReceivedProgress(fraction);
    });
    // Queued, so that the transfer is never destroyed inside its own signal.
    connect(m_transfer.get(), &UpdateTransfer::finished, this, [this, cycle](const QString &error) {
        if (cycle == m_cycle)
            unpacked(error);
    }, Qt::QueuedConnection);
    // Comes last, when every signal is connected, so that none is missed.
    m_transfer->start();
}

// An empty text means that the transfer succeeded.
void UpdateEngine::unpacked(const QString &error)
{
    m_transfer.reset();
    if (!error.isEmpty())
        return fail(error);
    // Off the main thread: walking the folders and writing the marker wait
    // for the disk.
    const int cycle = m_cycle;
    // The job works on copies and returns a refusal as a value. The continuation runs on the
    // engine's own thread, where m_cycle may be read and the driver called.
    QtConcurrent::run(&m_housekeeping, [staged = stagedPath(), layout = m_options.layout]() -> std::optional<UpdateError> {
        const QFileInfo executable(staged + u'/' + layout.executablePath);
        // isFile() follows links, so a symbolic link to a file has to be refused separately.
        if (!executable.isFile() || executable.isSymLink() || !executable.isExecutable())
            return UpdateError("the update holds no executable");
        try {
            UpdateInstallation::describe(staged);
            // Said now rather than after the user agreed to restart.
            UpdateInstallation::checkRoot(layout.root, staged);
        } catch (const UpdateError &refusal) {
            return refusal;
        }
        return std::nullopt;
    }).then(this, [this, cycle](const std::optional<UpdateError> &refusal) {
        if (cycle != m_cycle)
            return;
        if (refusal)
            return fail(*refusal);
        offerInstallation();
    });
}

void UpdateEngine::offerInstallation()
{
    const int cycle = m_cycle;
    m_driver.showReadyToInstallAndRelaunch([this, cycle](UpdateChoice choice) {
        if (cycle != m_cycle)
            return;
        if (choice != UpdateChoice::install)
            return endCycle();
        // The delegate may keep this handler for later, even past the engine's life, hence the
        // QPointer. The cycle's number makes it harmless after the cycle has ended, or when it is
        // called a second time after an installation.
        auto handler = [self = QPointer(this), cycle] {
            if (self && cycle == self->m_cycle)
                self->install();
        };
        // True means that the delegate has taken over and will call the handler; otherwise the
        // installation starts now.
        if (!m_delegate || !m_delegate->shouldPostponeRelaunch(*m_item, handler))
            install();
    });
}

void UpdateEngine::install()
{
    m_driver.showInstallingUpdate(true, {});
    const QString root = m_options.layout.root;
    try {
        // Once this returns, the root holds the new release and the staged path the old one. The
        // function can be replaced from outside, so other exceptions than UpdateError are caught
        // too.
        replaceInstallation(stagedPath(), root);
    } catch (const UpdateError &error) {
        return fail(error);
    } catch (const std::exception &error) {
        return fail(QString::fromStdString(error.what()));
    }
    // The old installation, now in the staging folder, goes before the new
    // one starts.
    removeStaging(true);
    relaunch(root + u'/' + m_options.layout.executablePath);
    m_driver.showUpdateInstalledAndRelaunched(true, {});
    // The staging folder is already gone, so this only closes the cycle. Quitting comes last,
    // after the driver and the delegate have been told.
    endCycle();
    quit();
}

void UpdateEngine::fail(const QString &reason)
{
    fail(UpdateError(reason.toStdString()));
}

// abort() emits finished at once. Callers that want silence raise m_cycle first, as fail() and the
// destructor do; the cancel callback leaves it alone so that feedArrived() still runs.
void UpdateEngine::stopRequests()
{
    for (QNetworkReply *reply : {m_feedReply.data(), m_signatureReply.data()})
        if (reply && !reply->isFinished())
            reply->abort();
}

// Everything is released and the busy flag cleared before the driver hears of the error, so a new
// check is already possible at that point.
void UpdateEngine::fail(const UpdateError &error)
{
    qWarning("update: %s", error.what());
    ++m_cycle;
    stopRequests();
    // Waits for the transfer's threads: nothing writes to the staging
    // folder once it goes.
    m_transfer.reset();
    removeStaging();
    m_item.reset();
    setBusy(false);
    m_driver.showUpdaterError(error, {});
    if (m_delegate)
        m_delegate->didFinishUpdateCycle(false, &error);
}

// Ends a cycle without an error and without a word to the driver. No requests need stopping, since
// both have finished wherever this is called.
void UpdateEngine::endCycle()
{
    ++m_cycle;
    m_transfer.reset();
    removeStaging();
    m_item.reset();
    setBusy(false);
    if (m_delegate)
        m_delegate->didFinishUpdateCycle(false, nullptr);
}

void UpdateEngine::removeStaging(bool wait)
{
    // Already removed or never created, which makes a second call harmless. The exchange below
    // empties m_staging at once, so a new cycle can fill it while the old folder is still being
    // deleted.
    if (m_staging.path.isEmpty())
        return;
    // The folder stays locked until it is gone.
    auto remove = [staging = std::exchange(m_staging, {})] {
        QDir(staging.path).removeRecursively();
        // The captured value is const inside the lambda, so release() gets a copy that it can
        // change.
        UpdateInstallation::Staging held = staging;
        UpdateInstallation::release(held);
    };
    if (wait)
        remove();
    else
        m_housekeeping.start(remove);
}
