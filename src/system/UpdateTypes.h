#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <stdexcept>

// One release offered by the update feed.
struct UpdateItem
{
    QString displayVersion;
    QString build;
    QUrl archiveURL;
    qint64 archiveLength = 0;
    // SHA-256 of the archive, 32 raw bytes.
    QByteArray archiveSHA256;
    // The release page; empty when the feed names none.
    QUrl informationURL;
    // True when this installation cannot replace itself (the package manager
    // owns it): the release is only pointed to, never downloaded.
    bool isInformationOnly = false;

    friend bool operator==(const UpdateItem &, const UpdateItem &) = default;
};

// The driver's answers to a found update (the skip choice is never sent).
enum class UpdateChoice { install = 1, dismiss = 2 };

// A failure of a check, a download, a verification or an installation.
class UpdateError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    // A failure that trying again cannot mend: `explanation` tells the user
    // what stands in the way.
    UpdateError(const std::string &what, QString explanation)
        : std::runtime_error(what), m_explanation(std::move(explanation))
    {
    }

    // Empty for a failure that a later try may not meet.
    const QString &explanation() const { return m_explanation; }

private:
    QString m_explanation;
};

// What the engine reports to the program while it checks, downloads,
// verifies, stages and installs an update. Every call comes on the main
// thread; the calls with a reply or an acknowledgement expect it once.
class UpdateUserDriver
{
public:
    virtual ~UpdateUserDriver() = default;

    virtual void showUserInitiatedUpdateCheck(std::function<void()> cancellation) = 0;
    virtual void showUpdateFound(const UpdateItem &item, std::function<void(UpdateChoice)> reply) = 0;
    virtual void showUpdateNotFound(const UpdateError &error, std::function<void()> acknowledgement) = 0;
    virtual void showUpdaterError(const UpdateError &error, std::function<void()> acknowledgement) = 0;
    virtual void showDownloadInitiated(std::function<void()> cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 length) = 0;
    virtual void showDownloadDidReceiveData(quint64 length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated, std::function<void()> retryTerminatingApplication) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) = 0;
    virtual void dismissUpdateInstallation() = 0;
};

// The program's answers to the engine about the end of a cycle and the
// moment of the relaunch.
class UpdateEngineDelegate
{
public:
    virtual ~UpdateEngineDelegate() = default;

    // A check ended; `noUpdateFound` when the feed held nothing newer, or the
    // failure that ended it (none when it ended otherwise).
    virtual void didFinishUpdateCycle(bool noUpdateFound, const UpdateError *error) = 0;
    // The staged update is ready: true keeps `installHandler` for later (the
    // engine waits until it is called); false lets the engine go on at once.
    virtual bool shouldPostponeRelaunch(const UpdateItem &item, std::function<void()> installHandler) = 0;
};
