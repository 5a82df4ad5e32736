/*
 * Keeps a picture of which offered formats open in this program, and changes that picture only by
 * reading the desktop's settings again. refresh() asks defaultHandlers and isEntryInstalled and
 * signals when the result differs. setAsDefault() refreshes, sends one request through
 * setApplication, and judges the outcome by another refresh rather than by the request's answer
 * alone. m_isSettingDefault allows one request at a time and also holds back the first-launch
 * prompt. The desktop operations are replaceable functions, with defaults here for all but
 * showAlert.
 */
#include "system/DefaultViewerService.h"

#include "model/preferences/AppPreferences.h"
#include "model/usage/AnalyticsOperation.h"
#include "system/MimeApps.h"

#include <QPointer>

#include <memory>

namespace {

struct Format
{
    const char *mimeType;
    const char *label;
};

// In the order the Default App pane lists them.
constexpr Format formats[] = {
    {"image/jpeg", "JPEG"}, {"image/png", "PNG"},   {"image/heic", "HEIC"}, {"image/heif", "HEIF"},
    {"image/gif", "GIF"},   {"image/tiff", "TIFF"}, {"image/webp", "WebP"}, {"image/bmp", "BMP"},
    {"image/svg+xml", "SVG"},
};

} // namespace

DefaultViewerService::DefaultViewerService(AppPreferences &preferences, ProductAnalytics *analytics,
                                           QObject *parent)
    : QObject(parent), m_preferences(preferences), m_analytics(analytics)
{
    // The functions are set before refresh() below, which calls two of them.
    // MimeApps::setDefault() has its result at once, so it is wrapped in a finished future;
    // setAsDefault() then handles it in the same way as a replacement that answers later.
    setApplication = [](const QString &desktopId, const QString &mimeType) {
        QString error;
        const bool written = MimeApps::setDefault(mimeType, desktopId, &error);
        return QtFuture::makeReadyFuture(written ? std::nullopt : std::optional<QString>(error));
    };
    isEntryInstalled = &MimeApps::isInstalled;
    defaultHandlers = [](const QStringList &mimeTypes) { return MimeApps::DefaultsReader(mimeTypes).read(); };
    refresh();
}

const QStringList &DefaultViewerService::supportedTypes()
{
    // Built once from the table on the first call, so the returned reference stays valid and the
    // order is the table's.
    static const QStringList types = [] {
        QStringList list;
        for (const Format &format : formats)
            list.append(QLatin1String(format.mimeType));
        return list;
    }();
    return types;
}

QString DefaultViewerService::formatLabel(const QString &mimeType)
{
    for (const Format &format : formats) {
        if (mimeType == QLatin1String(format.mimeType))
            return QLatin1String(format.label);
    }
    // A type outside the table gets the part after its last slash in capitals: "image/avif" gives
    // "AVIF".
    return mimeType.section(QLatin1Char('/'), -1).toUpper();
}

void DefaultViewerService::refresh()
{
    const QHash<QString, QString> handlers = defaultHandlers ? defaultHandlers(supportedTypes())
                                                             : QHash<QString, QString>();
    QSet<QString> types;
    for (const QString &type : supportedTypes()) {
        // A type without a default yields an empty string here, which never equals applicationId.
        if (handlers.value(type) == applicationId)
            types.insert(type);
    }
    const bool available = isEntryInstalled && isEntryInstalled(applicationId);
    // Listeners hear of a refresh only when something differs, so it can be called freely, as
    // setAsDefault() does several times.
    if (types == m_defaultTypes && available == m_isAvailable)
        return;
    m_isAvailable = available;
    m_defaultTypes = types;
    m_matchingTypeCount = int(types.size());
    Q_EMIT changed();
}

void DefaultViewerService::setAsDefault(const QString &mimeType)
{
    if (!supportedTypes().contains(mimeType) || m_isSettingDefault)
        return;
    // The desktop's settings may have changed since the last read, so both tests below use fresh
    // values.
    refresh();
    if (m_defaultTypes.contains(mimeType) || !m_isAvailable)
        return;
    // Shared, because the two continuations below each hold it and whichever runs finishes it.
    auto operation = std::make_shared<AnalyticsOperation>(AnalyticsFeature::defaultViewer, AnalyticsProperties{},
                                                          m_analytics);
    m_isSettingDefault = true;
    m_statusMessage.reset();
    Q_EMIT changed();

    QFuture<std::optional<QString>> request = setApplication(applicationId, mimeType);
    QPointer<DefaultViewerService> self(this);
    // With this object as context, the continuation runs in its thread, where the members can be
    // changed.
    request.then(this, [self, mimeType, operation](const std::optional<QString> &error) {
        if (!self)
            return;
        self->refresh();
        // Success needs both no error and the type among the defaults just read. If the write went
        // through but the desktop still names another program, this counts as failed and the
        // second message explains it.
        const bool succeeded = !error && self->m_defaultTypes.contains(mimeType);
        operation->finishOperation(succeeded ? AnalyticsEvent::featureCompleted : AnalyticsEvent::featureFailed,
                                   {{AnalyticsProperty::completedCount, succeeded ? 1 : 0},
                                    {AnalyticsProperty::failedCount, succeeded ? 0 : 1}});
        if (error)
            self->m_statusMessage = tr("The default app was not changed. You can try again.", "Default app result");
        else if (!succeeded)
            self->m_statusMessage = tr("Your desktop's own settings still choose another app for this format. "
                                       "The status will refresh when you return.",
                                       "Default app result");
        // Cleared before the signal, so listeners see the finished state together with the new
        // message and may start another change.
        self->m_isSettingDefault = false;
        Q_EMIT self->changed();
        // A cancelled request skips the continuation above and arrives here, so m_isSettingDefault
        // is released on this path too; otherwise every later change would be refused.
        self->refresh();
    }).onCanceled(this, [self, operation] {
        // A request that never answers counts as a failure to change.
        if (!self)
            return;
        operation->finishOperation(AnalyticsEvent::featureFailed,
                                   {{AnalyticsProperty::completedCount, 0}, {AnalyticsProperty::failedCount, 1}});
        self->m_statusMessage = tr("The default app was not changed. You can try again.", "Default app result");
        self->m_isSettingDefault = false;
        Q_EMIT self->changed();
        self->refresh();
    });
}

void DefaultViewerService::promptIfNeeded(bool skip, bool force)
{
    if (skip || m_isSettingDefault)
        return;
    // Offered once the program is installed, not to a copy that cannot
    // become the default.
    refresh();
    if (!m_isAvailable)
        return;
    // force passes over both preferences, but not over skip, a change in progress or a missing
    // desktop entry, which are tested before.
    if (!force && (m_preferences.hasPromptedForDefaultViewer() || m_preferences.suppressDefaultViewerPrompt()))
        return;
    // Recorded before the alert runs, so the prompt counts as made whatever the answer, and later
    // launches without force stay quiet.
    m_preferences.setHasPromptedForDefaultViewer(true);
    if (!showAlert)
        return;
    const PromptAnswer answer = showAlert(makePromptAlert());
    m_preferences.setSuppressDefaultViewerPrompt(answer.suppress);
    // Accepting changes no default by itself; it opens the settings, where the user picks the
    // formats.
    if (answer.accepted && showSettings)
        showSettings();
}

DefaultViewerService::PromptAlert DefaultViewerService::makePromptAlert()
{
    PromptAlert alert;
    alert.message = tr("Make Ostrani your default image viewer?", "First launch prompt");
    alert.informativeText = tr("Choose which image formats open in Brevlo in Settings.", "Default viewer formats");
    alert.acceptButton = tr("Open Settings", "Accept default viewer");
    alert.declineButton = tr("Not Now", "Decline default viewer");
    alert.suppressionCheckbox = tr("Don't ask again", "Suppress default viewer prompt");
    return alert;
}

void DefaultViewerService::setShowsDefaultSettings(bool shows)
{
    if (m_showsDefaultSettings == shows)
        return;
    m_showsDefaultSettings = shows;
    Q_EMIT showsDefaultSettingsChanged(shows);
}
