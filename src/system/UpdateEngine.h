#pragma once

#include "system/InstallLayout.h"
#include "system/UpdateTypes.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class QNetworkAccessManager;
class QNetworkReply;
class UserDefaults;

// The program's update engine. It fetches the signed feed, finds a release
// newer than the running one, and, when the driver answers install,
// downloads its archive into a private staging folder beside the
// installation, checks its length and SHA-256, unpacks it there and, once
// the delegate lets it, replaces the installation and starts the new
// executable. It reports every step to its user driver.
//
// It refuses: a feed that is unsigned, badly signed, over 1 MiB or not
// strictly of our format; any address that is not https (plain http only to
// 127.0.0.1 and only with the test option); a redirect to such an address;
// an archive of another length or digest; an archive entry that reaches out
// of the staging folder. Nothing downloaded runs before it is verified, and
// a package-managed installation downloads nothing: its updates are only
// pointed to. Main thread only.
class UpdateEngine : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Empty: the engine never starts and never checks.
        QUrl feedURL;
        // The feed's Ed25519 public key, 32 raw bytes.
        QByteArray publicKey;
        QString runningVersion;
        InstallLayout layout;
        // Where the automatic-check flag and the last check date are kept.
        UserDefaults *defaults = nullptr;
        // Accepts plain http to 127.0.0.1; for tests and benchmarks only.
        bool allowsLoopbackHttp = false;
        // Times the daily check and dates the checks; the system's by default.
        const Clock *clock = nullptr;
    };

    // The options of this build: its feed address and key, and the layout
    // of the running executable.
    static Options buildOptions();

    UpdateEngine(Options options, UpdateUserDriver &driver, UpdateEngineDelegate *delegate,
                 QObject *parent = nullptr);
    ~UpdateEngine() override;

    // Replaces the installation at `root` by the unpacked `staged` folder
    // (same file system); throws UpdateError when it cannot. By default by
    // renames, keeping the old folder until the new one is in place.
    std::function<void(const QString &staged, const QString &root)> replaceInstallation;
    // Starts the installed executable; by default a detached process.
    std::function<void(const QString &executable)> relaunch;
    // Ends the program after a relaunch; by default the application's quit.
    std::function<void()> quit;

    bool isConfigured() const { return m_options.feedURL.isValid() && !m_options.feedURL.isEmpty(); }
    // Starts the engine: true when started, false with `error` when the
    // configuration cannot work. Checks are enabled from then on.
    bool start(QString *error);
    bool canCheckForUpdates() const;
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    std::optional<QDateTime> lastUpdateCheckDate() const;
    // A check that reports to the driver only what it finds.
    void checkForUpdatesInBackground();
    // A check the user asked for.
    void checkForUpdates();
    // Requests sent through the engine's network access so far.
    int requestCount() const;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool on);
    void automaticallyChecksForUpdatesChanged(bool on);
    void lastUpdateCheckDateChanged();

private:
    void beginCycle(bool userInitiated);
    QNetworkReply *get(const QUrl &url, qint64 limit);
    void feedArrived();
    void answerFound(UpdateChoice choice);
    void download();
    void downloadReadable();
    void downloadFinished();
    void unpack();
    void unpacked(const QString &error);
    void install();
    void fail(const QString &reason);
    void endCycle();
    void removeStaging();
    void setBusy(bool busy);
    void checkIfDue();
    void scheduleDailyCheck();
    bool userInitiated() const { return m_userInitiated; }

    class Network;

    Options m_options;
    UpdateUserDriver &m_driver;
    UpdateEngineDelegate *m_delegate;
    Network *m_network;
    bool m_started = false;
    bool m_busy = false;
    bool m_userInitiated = false;
    QPointer<QNetworkReply> m_feedReply;
    QPointer<QNetworkReply> m_signatureReply;
    QPointer<QNetworkReply> m_archiveReply;
    std::optional<UpdateItem> m_item;
    QString m_staging;
    QFile m_archive;
    QCryptographicHash m_digest{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    std::shared_ptr<std::atomic_bool> m_cancelUnpacking;
    const Clock &m_clock;
    // Unpacks on its own thread, one archive at a time.
    QThreadPool m_unpacker;
    // Raised by every new cycle, so that a late answer of an older one is
    // ignored.
    int m_cycle = 0;
};
