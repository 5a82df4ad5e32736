#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <optional>

class QLabel;

// What the program says about itself: its display name, its version for
// people and its build. A value that is missing shows its fallback.
struct ApplicationInfo
{
    std::optional<QString> displayName;
    std::optional<QString> shortVersion;
    std::optional<QString> buildVersion;

    // This process's: the version the application object was given, which is
    // also its build; no display name of its own.
    static ApplicationInfo current();
};

// The contents of the About panel.
struct AboutPanelOptions
{
    // The display name, else "Brevlo".
    QString applicationName;
    // The short version, else empty.
    QString applicationVersion;
    // The build, else empty.
    QString version;
    // The web site's home in the user's language, shown as a link.
    QUrl credits;

    friend bool operator==(const AboutPanelOptions &, const AboutPanelOptions &) = default;
};

AboutPanelOptions aboutPanelOptions(const ApplicationInfo &info, const QUrl &websiteBase,
                                    const QStringList &preferredLanguages);

// "Version 1.2 (345)": the short version and the build; the settings window
// shows it too.
QString aboutVersionString(const ApplicationInfo &info);

// The About panel: name, version and a link to the web site, which opens in
// the default browser.
class AboutPanel : public QDialog
{
    Q_OBJECT

public:
    explicit AboutPanel(const AboutPanelOptions &options, QWidget *parent = nullptr);

    const QLabel &nameLabel() const { return *m_name; }
    const QLabel &versionLabel() const { return *m_version; }
    const QLabel &linkLabel() const { return *m_link; }

private:
    QLabel *m_name;
    QLabel *m_version;
    QLabel *m_link;
};
