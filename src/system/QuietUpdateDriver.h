#pragma once

#include "model/values/RawValueEnum.h"
#include "system/UpdateTypes.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AnalyticsOperation;
class ProductAnalytics;

enum class UpdatePhaseCase { idle, checking, available, downloading, extracting, waiting, ready, installing, failed };

// The phase of an update cycle; the raw text is the usage property "state".
class UpdatePhase : public RawValueEnum<UpdatePhase, UpdatePhaseCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum UpdatePhaseCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {idle, "idle"},         {checking, "checking"},   {available, "available"},
        {downloading, "downloading"}, {extracting, "extracting"}, {waiting, "waiting"},
        {ready, "ready"},       {installing, "installing"}, {failed, "failed"},
    };
};

// The program's user driver of the update engine. It shows no windows: it
// turns the engine's calls into one published state (phase, version found,
// progress, status message, up-to-date flag) that the inline update button
// and the settings draw from, and answers the engine when the user chooses.
// Every change of the phase is reported as "update_state_changed", and the
// download is timed as "update_download". Main thread only.
class QuietUpdateDriver : public QObject, public UpdateUserDriver
{
    Q_OBJECT

public:
    explicit QuietUpdateDriver(ProductAnalytics *analytics, QObject *parent = nullptr);
    ~QuietUpdateDriver() override;

    // Opens an information page in the user's browser; by default the
    // desktop's URL handler. Called only with http and https addresses.
    std::function<void(const QUrl &)> openURL;

    UpdatePhase phase() const { return m_phase; }
    // Sets the phase, reporting a real change once.
    void setPhase(UpdatePhase phase);
    const std::optional<QString> &version() const { return m_version; }
    // The fraction done, none while unknown.
    std::optional<double> progress() const { return m_progress; }
    const std::optional<QString> &message() const { return m_message; }
    bool isUpToDate() const { return m_isUpToDate; }
    std::optional<QUrl> informationURL() const { return m_informationURL; }
    quint64 expectedBytes() const { return m_expectedBytes; }
    quint64 receivedBytes() const { return m_receivedBytes; }
    bool userRequestedInstall() const { return m_userRequestedInstall; }
    bool hasPendingChoice() const { return bool(m_choice); }

    bool hasVisibleUpdate() const;
    bool isBusy() const;
    // The inline button's title and help text for the phase.
    QString updateButtonTitle() const;

    void beginCheck();
    // The user wants the update: opens its information page, retries the
    // quit, installs the found update, or installs the next one found.
    void requestInstall();
    void markUpToDate();
    void markReadyToRestart();
    void markWaitingForCurrentTask();
    void fail(const std::exception &error);

    // The engine's calls.
    void showUserInitiatedUpdateCheck(std::function<void()> cancellation) override;
    void showUpdateFound(const UpdateItem &item, std::function<void(UpdateChoice)> reply) override;
    void showUpdateNotFound(const UpdateError &error, std::function<void()> acknowledgement) override;
    void showUpdaterError(const UpdateError &error, std::function<void()> acknowledgement) override;
    void showDownloadInitiated(std::function<void()> cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
    void showDownloadDidReceiveData(quint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
    void showInstallingUpdate(bool applicationTerminated, std::function<void()> retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) override;
    void dismissUpdateInstallation() override;

Q_SIGNALS:
    // Any published value changed.
    void changed();

private:
    void answer(UpdateChoice choice);
    void updateDownloadProgress();
    void finishDownloadMeasurement(const std::exception *error);

    ProductAnalytics *m_analytics;
    std::unique_ptr<AnalyticsOperation> m_downloadMeasurement;
    UpdatePhase m_phase = UpdatePhase::idle;
    std::optional<QString> m_version;
    std::optional<double> m_progress;
    std::optional<QString> m_message;
    bool m_isUpToDate = false;
    std::function<void(UpdateChoice)> m_choice;
    std::function<void()> m_cancelAction;
    std::function<void()> m_retryTermination;
    std::optional<QUrl> m_informationURL;
    quint64 m_expectedBytes = 0;
    quint64 m_receivedBytes = 0;
    bool m_userRequestedInstall = false;
};
