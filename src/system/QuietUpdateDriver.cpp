/*
 * Tracks a program update as a phase with a version, message and progress, and signals changes so
 * that a view can redraw. The update engine reports through the show methods, which store its
 * callbacks; requestInstall later plays back the one that fits the current state. A usual run goes
 * from checking through available, downloading and extracting to ready and installing, and
 * setPhase announces each step. A request to install is remembered, so it can come before the
 * offer it is meant for.
 */
#include "system/QuietUpdateDriver.h"

#include "model/usage/AnalyticsOperation.h"
#include "model/usage/ProductAnalytics.h"

#include <QDesktopServices>
#include <QLocale>

#include <cmath>
#include <limits>

// The function that opens a page is a member that can be replaced or emptied; requestInstall tests
// it before use. analytics may be null, in which case phase changes are not recorded.
QuietUpdateDriver::QuietUpdateDriver(ProductAnalytics *analytics, QObject *parent)
    : QObject(parent), openURL([](const QUrl &url) { QDesktopServices::openUrl(url); }), m_analytics(analytics)
{
}

QuietUpdateDriver::~QuietUpdateDriver() = default;

void QuietUpdateDriver::setPhase(UpdatePhase phase)
{
    const UpdatePhase previous = m_phase;
    m_phase = phase;
    // Analytics records only real changes of phase, but changed() goes out each time because the
    // message or version may differ. Callers therefore set those fields before calling this.
    if (phase != previous && m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::updateStateChanged, std::nullopt,
                                  {{AnalyticsProperty::state, phase.rawValue()}});
    Q_EMIT changed();
}

bool QuietUpdateDriver::hasVisibleUpdate() const
{
    // Without a stored version nothing is shown, so a failed check that never found an update
    // stays out of sight.
    return m_version.has_value() && m_phase != UpdatePhase::idle && m_phase != UpdatePhase::checking;
}

bool QuietUpdateDriver::isBusy() const
{
    switch (m_phase) {
    case UpdatePhase::checking:
    case UpdatePhase::downloading:
    case UpdatePhase::extracting:
    case UpdatePhase::waiting:
    case UpdatePhase::installing:
        return true;
    default:
        return false;
    }
}

QString QuietUpdateDriver::updateButtonTitle() const
{
    switch (m_phase) {
    case UpdatePhase::downloading:
        if (m_progress) {
            const QLocale locale;
            // A progress of 0.426 reads as 43 with the locale's percent sign. When the total size
            // is unknown there is no progress and the plain title below is used.
            const QString percent = locale.toString(std::round(*m_progress * 100), 'f', 0) + locale.percent();
            //: Update progress
            return tr("Downloading %1…").arg(percent);
        }
        //: Update button
        return tr("Downloading Update…");
    case UpdatePhase::extracting:
        //: Update button
        return tr("Preparing Update…");
    case UpdatePhase::waiting:
        //: Update button
        return tr("Waiting to Restart");
    case UpdatePhase::ready:
        //: Update button
        return tr("Restart to Update");
    case UpdatePhase::installing:
        //: Update button
        return tr("Installing Update…");
    case UpdatePhase::failed:
        //: Update button
        return tr("Retry Update");
    default:
        //: Update button
        return tr("Update");
    }
}

void QuietUpdateDriver::beginCheck()
{
    m_isUpToDate = false;
    //: Inline update status
    m_message = tr("Checking for updates…");
    setPhase(UpdatePhase::checking);
}

void QuietUpdateDriver::requestInstall()
{
    // If no offer is held yet, this flag makes showUpdateFound start the installation as soon as
    // one arrives.
    m_userRequestedInstall = true;
    if (m_informationURL) {
        // Copied first because answering the engine can lead back into this object and replace
        // m_informationURL.
        const QUrl url = *m_informationURL;
        if (m_choice)
            answer(UpdateChoice::dismiss);
        if (openURL)
            openURL(url);
        Q_EMIT changed();
        return;
    }
    // Held after the program failed to quit for the installation. It is kept after the call, so
    // the user can press the button again.
    if (m_retryTermination) {
        m_retryTermination();
        return;
    }
    if (m_choice) {
        // Set before the answer: the engine may report a further phase or a failure during the
        // call, and setting it afterwards would overwrite that.
        setPhase(UpdatePhase::downloading);
        answer(UpdateChoice::install);
        return;
    }
    Q_EMIT changed();
}

void QuietUpdateDriver::markUpToDate()
{
    m_version.reset();
    m_userRequestedInstall = false;
    m_isUpToDate = true;
    m_message.reset();
    setPhase(UpdatePhase::idle);
}

void QuietUpdateDriver::markReadyToRestart()
{
    finishDownloadMeasurement(nullptr);
    setPhase(UpdatePhase::ready);
}

void QuietUpdateDriver::markWaitingForCurrentTask()
{
    //: Update safety
    m_message = tr("Finishing your current task before updating.");
    setPhase(UpdatePhase::waiting);
}

void QuietUpdateDriver::fail(const std::exception &error)
{
    finishDownloadMeasurement(&error);
    // Cleared so that an update found by a later check waits for a new click. The version is kept,
    // which leaves the failure visible with its retry button.
    m_userRequestedInstall = false;
    m_progress.reset();
    m_retryTermination = nullptr;
    m_isUpToDate = false;
    const auto *update = dynamic_cast<const UpdateError *>(&error);
    // Only an UpdateError with a text of its own is shown as is; other exceptions, or an empty
    // explanation, get the general message.
    if (update && !update->explanation().isEmpty())
        m_message = update->explanation();
    else
        //: Update failure
        m_message = tr("Couldn't get the update. Please try again.");
    setPhase(UpdatePhase::failed);
}

void QuietUpdateDriver::showUserInitiatedUpdateCheck(std::function<void()> cancellation)
{
    m_cancelAction = std::move(cancellation);
    beginCheck();
}

void QuietUpdateDriver::showUpdateFound(const UpdateItem &item, std::function<void(UpdateChoice)> reply)
{
    m_version = item.displayVersion;
    m_informationURL.reset();
    // An information-only item without a usable address is handled like an installable one.
    if (item.isInformationOnly && item.informationURL.isValid() && !item.informationURL.isEmpty())
        m_informationURL = item.informationURL;
    m_choice = std::move(reply);
    m_retryTermination = nullptr;
    m_progress.reset();
    m_isUpToDate = false;
    //: Quiet update available
    m_message = tr("Version %1 is available. Click Update to download and install.").arg(item.displayVersion);
    setPhase(UpdatePhase::available);
    // Must come last: requestInstall needs the reply and the address stored above, and its
    // downloading phase has to follow the available one.
    if (m_userRequestedInstall)
        requestInstall();
}

void QuietUpdateDriver::showUpdateNotFound(const UpdateError &, std::function<void()> acknowledgement)
{
    // The state is settled before the engine is told to go on, since the acknowledgement may call
    // back into this object.
    markUpToDate();
    if (acknowledgement)
        acknowledgement();
}

void QuietUpdateDriver::showUpdaterError(const UpdateError &error, std::function<void()> acknowledgement)
{
    fail(error);
    if (acknowledgement)
        acknowledgement();
}

void QuietUpdateDriver::showDownloadInitiated(std::function<void()> cancellation)
{
    // The measurement runs until finishDownloadMeasurement is called, by markReadyToRestart on
    // success or by fail.
    m_downloadMeasurement = std::make_unique<AnalyticsOperation>(AnalyticsFeature::updateDownload,
                                                                 AnalyticsProperties{}, m_analytics);
    m_cancelAction = std::move(cancellation);
    m_expectedBytes = 0;
    m_receivedBytes = 0;
    m_progress.reset();
    //: Inline update status
    m_message = tr("Downloading Update…");
    setPhase(UpdatePhase::downloading);
}

void QuietUpdateDriver::showDownloadDidReceiveExpectedContentLength(quint64 length)
{
    m_expectedBytes = length;
    updateDownloadProgress();
}

void QuietUpdateDriver::showDownloadDidReceiveData(quint64 length)
{
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    // Stops at the largest value instead of wrapping round to a small one, which would make the
    // progress jump back.
    m_receivedBytes = length > largest - m_receivedBytes ? largest : m_receivedBytes + length;
    updateDownloadProgress();
}

void QuietUpdateDriver::showDownloadDidStartExtractingUpdate()
{
    // From here on the download's cancel callback is no longer kept.
    m_cancelAction = nullptr;
    m_progress.reset();
    //: Inline update status
    m_message = tr("Preparing Update…");
    setPhase(UpdatePhase::extracting);
}

void QuietUpdateDriver::showExtractionReceivedProgress(double progress)
{
    // NaN and infinity count as unknown progress; finite values are held to the range, so 1.2
    // becomes 1.0.
    if (std::isfinite(progress))
        m_progress = std::clamp(progress, 0.0, 1.0);
    else
        m_progress.reset();
    Q_EMIT changed();
}

void QuietUpdateDriver::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply)
{
    // The phase comes before the reply, because the reply may already move on to installing. The
    // answer is install without asking again.
    setPhase(UpdatePhase::ready);
    if (reply)
        reply(UpdateChoice::install);
}

void QuietUpdateDriver::showInstallingUpdate(bool applicationTerminated,
                                             std::function<void()> retryTerminatingApplication)
{
    if (applicationTerminated) {
        m_retryTermination = nullptr;
        setPhase(UpdatePhase::installing);
    } else {
        // The program is still running: the ready phase shows "Restart to Update", and
        // requestInstall then calls this function to try quitting again.
        m_retryTermination = std::move(retryTerminatingApplication);
        setPhase(UpdatePhase::ready);
    }
}

void QuietUpdateDriver::showUpdateInstalledAndRelaunched(bool, std::function<void()> acknowledgement)
{
    m_version.reset();
    m_userRequestedInstall = false;
    m_retryTermination = nullptr;
    setPhase(UpdatePhase::idle);
    if (acknowledgement)
        acknowledgement();
}

void QuietUpdateDriver::dismissUpdateInstallation()
{
    // An engine still waiting for a choice is answered before the rest of the state is cleared.
    if (m_choice)
        answer(UpdateChoice::dismiss);
    m_cancelAction = nullptr;
    m_userRequestedInstall = false;
    // A failed or ready update keeps its phase and version, so retry or restart stays on offer
    // after the engine closes its session.
    if (m_phase == UpdatePhase::failed || m_phase == UpdatePhase::ready) {
        Q_EMIT changed();
        return;
    }
    m_version.reset();
    setPhase(UpdatePhase::idle);
}

// Needs a stored reply, which callers check first; calling an empty std::function would throw.
void QuietUpdateDriver::answer(UpdateChoice choice)
{
    // Taken before the call, so that the engine is answered at most once
    // even when the answer comes back here.
    auto reply = std::exchange(m_choice, nullptr);
    reply(choice);
}

void QuietUpdateDriver::updateDownloadProgress()
{
    // With 3 of 4 bytes the progress is 0.75, and 5 of 4 is held at 1.0. An expected length of 0
    // means unknown and avoids a division by zero.
    if (m_expectedBytes > 0)
        m_progress = std::min(1.0, double(m_receivedBytes) / double(m_expectedBytes));
    else
        m_progress.reset();
    Q_EMIT changed();
}

void QuietUpdateDriver::finishDownloadMeasurement(const std::exception *error)
{
    if (!m_downloadMeasurement)
        return;
    if (error)
        m_downloadMeasurement->fail(*error);
    else
        m_downloadMeasurement->finishOperation(AnalyticsEvent::featureCompleted);
    // Dropping the measurement makes later calls do nothing, so a failure after markReadyToRestart
    // does not report the same download twice.
    m_downloadMeasurement.reset();
}
