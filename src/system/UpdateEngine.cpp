#include "system/UpdateEngine.h"

#include "platform/ArchiveExtraction.h"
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

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

const QString automaticKey = QStringLiteral("automaticallyChecksForUpdates");
const QString lastCheckKey = QStringLiteral("lastUpdateCheckDate");
constexpr qint64 signatureLimit = 64;
constexpr qint64 secondsPerDay = 24 * 60 * 60;

void replaceByRenames(const QString &staged, const QString &root)
{
    const QString old = QFileInfo(staged).path() + QStringLiteral("/old");
    const QByteArray rootName = QFile::encodeName(root);
    if (::rename(rootName.constData(), QFile::encodeName(old).constData()) != 0)
        throw UpdateError(std::string("the installation cannot be moved aside: ") + std::strerror(errno));
    if (::rename(QFile::encodeName(staged).constData(), rootName.constData()) != 0) {
        const int error = errno;
        ::rename(QFile::encodeName(old).constData(), rootName.constData());
        throw UpdateError(std::string("the update cannot be moved in: ") + std::strerror(error));
    }
}

} // namespace

// Counts every request, so that a test can prove that none left.
class UpdateEngine::Network : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;
    int requests = 0;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        ++requests;
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    }
};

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

UpdateEngine::UpdateEngine(Options options, UpdateUserDriver &driver, UpdateEngineDelegate *delegate,
                           QObject *parent)
    : QObject(parent), replaceInstallation(replaceByRenames),
      relaunch([](const QString &executable) { QProcess::startDetached(executable, QStringList()); }),
      quit([] { QCoreApplication::quit(); }), m_options(std::move(options)), m_driver(driver),
      m_delegate(delegate), m_network(new Network(this)),
      m_clock(m_options.clock ? *m_options.clock : Clock::system())
{
    m_unpacker.setMaxThreadCount(1);
}

UpdateEngine::~UpdateEngine()
{
    if (m_cancelUnpacking)
        m_cancelUnpacking->store(true);
    m_unpacker.waitForDone();
    if (m_archiveReply)
        m_archiveReply->abort();
    removeStaging();
}

bool UpdateEngine::start(QString *error)
{
    if (m_started)
        return true;
    if (!isConfigured())
        return false;
    if (!UpdateFeed::isAllowedDownloadURL(m_options.feedURL, m_options.allowsLoopbackHttp)
        || m_options.publicKey.size() != 32) {
        if (error)
            *error = QStringLiteral("the update feed's address or key is not usable");
        return false;
    }
    m_started = true;
    scheduleDailyCheck();
    Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    return true;
}

bool UpdateEngine::canCheckForUpdates() const
{
    return m_started && !m_busy;
}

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

void UpdateEngine::scheduleDailyCheck()
{
    // Every hour, so that a day is not missed by much after a suspend.
    m_clock.callAt(m_clock.now() + std::chrono::hours(1), this, [this] {
        checkIfDue();
        scheduleDailyCheck();
    });
}

void UpdateEngine::checkIfDue()
{
    const auto last = lastUpdateCheckDate();
    if (automaticallyChecksForUpdates() && canCheckForUpdates()
        && (!last || last->secsTo(m_clock.currentDateTime()) >= secondsPerDay))
        checkForUpdatesInBackground();
}

void UpdateEngine::setBusy(bool busy)
{
    const bool could = canCheckForUpdates();
    m_busy = busy;
    if (could != canCheckForUpdates())
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
}

void UpdateEngine::beginCycle(bool userInitiated)
{
    if (!canCheckForUpdates())
        return;
    ++m_cycle;
    m_userInitiated = userInitiated;
    m_item.reset();
    setBusy(true);
    if (userInitiated) {
        const int cycle = m_cycle;
        m_driver.showUserInitiatedUpdateCheck([this, cycle] {
            if (cycle == m_cycle && m_feedReply)
                m_feedReply->abort();
        });
    }
    QUrl signatureURL = m_options.feedURL;
    signatureURL.setPath(signatureURL.path() + QStringLiteral(".sig"));
    m_feedReply = get(m_options.feedURL, UpdateFeed::maximumSize);
    m_signatureReply = get(signatureURL, signatureLimit);
    for (QNetworkReply *reply : {m_feedReply.data(), m_signatureReply.data()})
        connect(reply, &QNetworkReply::finished, this, [this, cycle = m_cycle] {
            if (cycle == m_cycle && m_feedReply && m_signatureReply && m_feedReply->isFinished()
                && m_signatureReply->isFinished())
                feedArrived();
        });
}

QNetworkReply *UpdateEngine::get(const QUrl &url, qint64 limit)
{
    QNetworkRequest request(url);
    // Every hop is checked against the same rules as the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl &target) {
        if (UpdateFeed::isAllowedDownloadURL(target, m_options.allowsLoopbackHttp))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    if (limit > 0)
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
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
    feedReply->deleteLater();
    signatureReply->deleteLater();
    if (!UpdateFeed::isAllowedDownloadURL(m_options.feedURL, m_options.allowsLoopbackHttp))
        return fail(QStringLiteral("the feed's address is not allowed"));
    if (feedReply->error() != QNetworkReply::NoError || signatureReply->error() != QNetworkReply::NoError)
        return fail(QStringLiteral("the feed cannot be fetched"));
    const QByteArray feed = feedReply->readAll();
    const QByteArray signature = signatureReply->readAll();
    if (feedReply->property("tooLarge").toBool() || feed.size() > UpdateFeed::maximumSize)
        return fail(QStringLiteral("the feed is too large"));
    if (!UpdateFeed::verifySignature(feed, signature, m_options.publicKey))
        return fail(QStringLiteral("the feed's signature does not match"));
    QList<UpdateItem> items;
    try {
        items = UpdateFeed::parse(feed);
    } catch (const UpdateError &error) {
        return fail(QString::fromStdString(error.what()));
    }
    if (m_options.defaults) {
        m_options.defaults->set(lastCheckKey, m_clock.currentDateTime().toUTC().toString(Qt::ISODate));
        Q_EMIT lastUpdateCheckDateChanged();
    }
    m_item = UpdateFeed::newestUpdate(items, m_options.runningVersion);
    if (!m_item) {
        const UpdateError none("no update is available");
        setBusy(false);
        if (m_userInitiated)
            m_driver.showUpdateNotFound(none, {});
        if (m_delegate)
            m_delegate->didFinishUpdateCycle(true, nullptr);
        return;
    }
    if (!UpdateFeed::isOpenableInformationURL(m_item->informationURL))
        m_item->informationURL.clear();
    m_item->isInformationOnly = !m_options.layout.isSelfContained();
    const int cycle = m_cycle;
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
    if (!UpdateFeed::isAllowedDownloadURL(m_item->archiveURL, m_options.allowsLoopbackHttp))
        return fail(QStringLiteral("the archive's address is not allowed"));
    const QString parent = QFileInfo(m_options.layout.root).path();
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/.ostrani-update-XXXXXX"));
    // mkdtemp makes the folder 0700.
    if (!::mkdtemp(pattern.data()))
        return fail(QStringLiteral("the staging folder cannot be made"));
    m_staging = QFile::decodeName(pattern);
    m_archive.setFileName(m_staging + QStringLiteral("/archive"));
    if (!m_archive.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(QStringLiteral("the archive cannot be written"));
    m_digest.reset();
    m_received = 0;

    const int cycle = m_cycle;
    m_driver.showDownloadInitiated([this, cycle] {
        if (cycle == m_cycle && m_archiveReply)
            m_archiveReply->abort();
    });
    m_driver.showDownloadDidReceiveExpectedContentLength(quint64(m_item->archiveLength));
    m_archiveReply = get(m_item->archiveURL, 0);
    // The archive streams to the staging file; only this much waits in
    // memory.
    m_archiveReply->setReadBufferSize(1 << 20);
    connect(m_archiveReply, &QNetworkReply::readyRead, this, &UpdateEngine::downloadReadable);
    connect(m_archiveReply, &QNetworkReply::finished, this, &UpdateEngine::downloadFinished);
}

void UpdateEngine::downloadReadable()
{
    if (!m_archiveReply)
        return;
    const QByteArray chunk = m_archiveReply->readAll();
    if (chunk.isEmpty())
        return;
    m_received += chunk.size();
    if (m_received > m_item->archiveLength) {
        m_archiveReply->setProperty("tooLarge", true);
        m_archiveReply->abort();
        return;
    }
    if (m_archive.write(chunk) != chunk.size()) {
        m_archiveReply->setProperty("writeFailed", true);
        m_archiveReply->abort();
        return;
    }
    m_digest.addData(chunk);
    m_driver.showDownloadDidReceiveData(quint64(chunk.size()));
}

void UpdateEngine::downloadFinished()
{
    QNetworkReply *reply = m_archiveReply;
    if (!reply)
        return;
    downloadReadable();
    reply->deleteLater();
    m_archiveReply.clear();
    m_archive.close();
    if (reply->property("tooLarge").toBool())
        return fail(QStringLiteral("the archive is longer than announced"));
    if (reply->error() != QNetworkReply::NoError || reply->property("writeFailed").toBool())
        return fail(QStringLiteral("the archive cannot be downloaded"));
    if (m_received != m_item->archiveLength)
        return fail(QStringLiteral("the archive is shorter than announced"));
    if (m_digest.result() != m_item->archiveSHA256)
        return fail(QStringLiteral("the archive's SHA-256 does not match"));
    unpack();
}

void UpdateEngine::unpack()
{
    const QString destination = m_staging + QStringLiteral("/new");
    if (::mkdir(QFile::encodeName(destination).constData(), 0755) != 0)
        return fail(QStringLiteral("the staging folder cannot be written"));
    m_driver.showDownloadDidStartExtractingUpdate();
    m_cancelUnpacking = std::make_shared<std::atomic_bool>(false);
    const QString archivePath = m_archive.fileName();
    const int cycle = m_cycle;
    // Progress and the outcome are posted to this object; the destructor
    // waits for the pool, and posted events die with the object.
    m_unpacker.start([this, cycle, archivePath, destination, cancel = m_cancelUnpacking] {
        QString error;
        double reported = -1;
        try {
            ArchiveExtraction::extract(
                archivePath, destination,
                [&](double fraction) {
                    if (fraction - reported < 0.01 && fraction < 1)
                        return;
                    reported = fraction;
                    QMetaObject::invokeMethod(this, [this, cycle, fraction] {
                        if (cycle == m_cycle)
                            m_driver.showExtractionReceivedProgress(fraction);
                    }, Qt::QueuedConnection);
                },
                cancel.get());
        } catch (const std::exception &failure) {
            error = QString::fromStdString(failure.what());
        }
        QMetaObject::invokeMethod(this, [this, cycle, error] {
            if (cycle == m_cycle)
                unpacked(error);
        }, Qt::QueuedConnection);
    });
}

void UpdateEngine::unpacked(const QString &error)
{
    m_cancelUnpacking.reset();
    if (!error.isEmpty())
        return fail(error);
    QFile::remove(m_archive.fileName());
    const QFileInfo executable(m_staging + QStringLiteral("/new/") + m_options.layout.executablePath);
    if (!executable.isFile() || executable.isSymLink() || !executable.isExecutable())
        return fail(QStringLiteral("the update holds no executable"));
    const int cycle = m_cycle;
    m_driver.showReadyToInstallAndRelaunch([this, cycle](UpdateChoice choice) {
        if (cycle != m_cycle)
            return;
        if (choice != UpdateChoice::install)
            return endCycle();
        auto handler = [self = QPointer(this), cycle] {
            if (self && cycle == self->m_cycle)
                self->install();
        };
        if (!m_delegate || !m_delegate->shouldPostponeRelaunch(*m_item, handler))
            install();
    });
}

void UpdateEngine::install()
{
    m_driver.showInstallingUpdate(true, {});
    const QString root = m_options.layout.root;
    try {
        replaceInstallation(m_staging + QStringLiteral("/new"), root);
    } catch (const std::exception &error) {
        return fail(QString::fromStdString(error.what()));
    }
    removeStaging();
    relaunch(root + u'/' + m_options.layout.executablePath);
    m_driver.showUpdateInstalledAndRelaunched(true, {});
    endCycle();
    quit();
}

void UpdateEngine::fail(const QString &reason)
{
    qWarning("update: %s", qPrintable(reason));
    ++m_cycle;
    if (m_feedReply)
        m_feedReply->abort();
    if (m_signatureReply)
        m_signatureReply->abort();
    if (m_archiveReply) {
        m_archiveReply->disconnect(this);
        m_archiveReply->abort();
        m_archiveReply->deleteLater();
    }
    if (m_cancelUnpacking)
        m_cancelUnpacking->store(true);
    m_archive.close();
    // An unpacking that was stopped may still be writing: the staging
    // folder goes when it has ended.
    m_unpacker.waitForDone();
    removeStaging();
    m_item.reset();
    setBusy(false);
    const UpdateError error(reason.toStdString());
    m_driver.showUpdaterError(error, {});
    if (m_delegate)
        m_delegate->didFinishUpdateCycle(false, &error);
}

void UpdateEngine::endCycle()
{
    ++m_cycle;
    removeStaging();
    m_item.reset();
    setBusy(false);
    if (m_delegate)
        m_delegate->didFinishUpdateCycle(false, nullptr);
}

void UpdateEngine::removeStaging()
{
    if (m_staging.isEmpty())
        return;
    QDir(m_staging).removeRecursively();
    m_staging.clear();
}
