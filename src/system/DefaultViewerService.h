#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AppPreferences;
class ProductAnalytics;

// Whether this program is the desktop's default viewer for each of the image
// formats it offers, changing it one format at a time, and the first-launch
// prompt that invites the user to choose it. One per process; main thread
// only.
class DefaultViewerService : public QObject
{
    Q_OBJECT

public:
    // The program's desktop entry.
    static inline const QString applicationId = QStringLiteral("ostrani.desktop");

    // The texts and buttons of the first-launch prompt.
    struct PromptAlert
    {
        QString message;
        QString informativeText;
        QString acceptButton;
        QString declineButton;
        QString suppressionCheckbox;
    };
    struct PromptAnswer
    {
        bool accepted = false;
        bool suppress = false;
    };

    DefaultViewerService(AppPreferences &preferences, ProductAnalytics *analytics, QObject *parent = nullptr);

    // The formats offered, as MIME types: JPEG, PNG, HEIC, HEIF, GIF, TIFF,
    // WebP, BMP, SVG.
    static const QStringList &supportedTypes();
    // "JPEG", "PNG", ..., "WebP", ..., "SVG".
    static QString formatLabel(const QString &mimeType);

    // Re-reads whether the program's desktop entry is installed and which
    // formats have this program as their default.
    void refresh();
    // Makes this program the default for `mimeType`; nothing for a type not
    // offered, one already the program's, while another change waits, or
    // while the program is not installed (the lists would then name an entry
    // that the desktop cannot start, in place of the user's choice).
    void setAsDefault(const QString &mimeType);
    // Shows the first-launch prompt when the program is installed and the
    // launch flags (skip wins over force) and the prompt's two preferences
    // allow it.
    void promptIfNeeded(bool skip, bool force);
    static PromptAlert makePromptAlert();

    // Whether the program's desktop entry is installed where the desktop
    // finds it, as last read: only then can it become a default.
    bool isAvailable() const { return m_isAvailable; }
    bool isSettingDefault() const { return m_isSettingDefault; }
    const std::optional<QString> &statusMessage() const { return m_statusMessage; }
    int matchingTypeCount() const { return m_matchingTypeCount; }
    const QSet<QString> &defaultTypes() const { return m_defaultTypes; }
    bool showsDefaultSettings() const { return m_showsDefaultSettings; }
    void setShowsDefaultSettings(bool shows);

    // Installed by the workspace windows: asks for the settings window on its
    // Default App pane.
    std::function<void()> showSettings;

    // The operations that talk to the desktop. isEntryInstalled says
    // whether the program's desktop entry is installed; setApplication makes the
    // entry the default of the type and delivers an error text or none;
    // showAlert runs the prompt; defaultHandler names the default entry of
    // a type, none when there is none.
    std::function<bool(const QString &desktopId)> isEntryInstalled;
    std::function<QFuture<std::optional<QString>>(const QString &desktopId, const QString &mimeType)> setApplication;
    std::function<PromptAnswer(const PromptAlert &alert)> showAlert;
    std::function<QHash<QString, QString>(const QStringList &mimeTypes)> defaultHandlers;

Q_SIGNALS:
    // Any of the published values changed.
    void changed();
    void showsDefaultSettingsChanged(bool shows);

private:
    AppPreferences &m_preferences;
    ProductAnalytics *m_analytics;
    bool m_isAvailable = false;
    bool m_isSettingDefault = false;
    std::optional<QString> m_statusMessage;
    int m_matchingTypeCount = 0;
    QSet<QString> m_defaultTypes;
    bool m_showsDefaultSettings = false;
};
