#pragma once

#include "system/InstallLayout.h"
#include "system/UpdateInstallation.h"
#include "system/UpdateTransfer.h"
#include "system/UpdateTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class QNetworkAccessManager;
class QNetworkReply;
class UserDefaults;

// The program's update engine. It fetches the signed feed, finds a release
// newer than the running one, and, when the driver answers install,
// downloads its archive and unpacks it as it arrives into a private staging
// folder beside the installation (away from the main thread), checks its
// length and SHA-256, and, once the delegate lets it, exchanges the
// installation with the unpacked release in one step, so that a kill at any
// moment leaves one whole installation. It reports every step to its user
// driver. A staging folder that a killed update left is removed when the
// engine starts.
//
// It refuses: a feed that is unsigned, badly signed, over 1 MiB or not
// strictly of our format; any address that is not https (plain http only to
// 127.0.0.1 and only with the test option); a redirect to such an address;
// an archive of another length or digest (whatever it unpacked is removed);
// an archive entry that reaches out of the staging folder; an installation
// folder that holds anything that is not part of the program. Nothing downloaded runs before it is verified, and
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
        // The longest a server may send nothing before its request fails.
        std::chrono::milliseconds transferTimeout{30'000};
    };

    // The options of this build: its feed address and key, and the layout
    // of the running executable.
    static Options buildOptions();

    UpdateEngine(Options options, UpdateUserDriver &driver, UpdateEngineDelegate *delegate,
                 QObject *parent = nullptr);
    ~UpdateEngine() override;

    // Replaces the installation at `root` by the unpacked `staged` folder
    // (same file system), leaving the old installation at `staged`; throws
    // UpdateError when it cannot. By default it checks that the root holds
    // nothing but the program and exchanges the two folders in one step.
    std::function<void(const QString &staged, const QString &root)> replaceInstallation;
    // Starts the installed executable; by default a detached process. The
    // program replaces it with one that starts it once this process no
    // longer answers later launches.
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
    void unpacked(const QString &error);
    void offerInstallation();
    // The unpacked release inside the staging folder.
    QString stagedPath() const { return m_staging.path + QStringLiteral("/new"); }
    void install();
    void fail(const QString &reason);
    void fail(const UpdateError &error);
    void stopRequests();
    void endCycle();
    // Removes the staging folder: at once, or on the housekeeping thread.
    void removeStaging(bool wait = false);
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
    // True once the user cancelled the check in progress.
    bool m_checkCancelled = false;
    std::unique_ptr<UpdateTransfer> m_transfer;
    std::optional<UpdateItem> m_item;
    UpdateInstallation::Staging m_staging;
    const Clock &m_clock;
    // Sweeps and removes staging folders, one at a time, off the main
    // thread.
    QThreadPool m_housekeeping;
    QFuture<void> m_sweep;
    // Raised by every new cycle, so that a late answer of an older one is
    // ignored.
    int m_cycle = 0;
};
