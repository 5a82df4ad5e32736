#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class AIModelStore;
class AppPreferences;
class AppUpdater;
class ApplicationActivity;
class DefaultViewerService;
class ProductAnalytics;
class QTabWidget;

// The settings window: the General, Export, Components, Default App and
// Updates panes in tabs. Every control writes its preference (or calls the
// default-viewer service or the update glue) the moment it changes; there is
// no apply step. The window is as tall as the shown pane needs and refreshes
// the default-viewer marks when it shows and whenever the program becomes
// active. Main thread only.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    enum Tab { general, exportTab, components, defaultApp, updates };
    static constexpr int contentWidth = 580;

    struct Services
    {
        AppPreferences &preferences;
        DefaultViewerService &defaultViewer;
        AppUpdater &updater;
        AIModelStore &models;
        ProductAnalytics *analytics = nullptr;
        ApplicationActivity &activity;
        // "Version 1.2 (345)".
        QString versionText;
        // The web site's base address.
        QUrl website;
    };

    explicit SettingsWindow(Services services, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    // The height of a pane's content.
    static int paneHeight(Tab tab, const AppPreferences &preferences);

    QTabWidget *tabs() const { return m_tabs; }
    void selectTab(Tab tab);

    // Opens an address in the web browser.
    std::function<void(const QUrl &)> openURL;
    // Asks for a folder; an empty text when the user cancels.
    std::function<QString(QWidget *parent)> chooseFolder;
    // The user's preferred languages, most preferred first.
    std::function<QStringList()> preferredLanguages;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeGeneralPane();
    QWidget *makeExportPane();
    QWidget *makeComponentsPane();
    QWidget *makeDefaultAppPane();
    QWidget *makeUpdatesPane();
    void updateSize();
    void reportTab(int tab);
    void honourDefaultSettingsRequest();

    Services m_services;
    QTabWidget *m_tabs = nullptr;
    bool m_appeared = false;
    // Rebuilt from the published values on each change.
    std::function<void()> m_refreshDefaultApp;
    std::function<void()> m_refreshUpdates;
    std::function<void()> m_refreshExport;
};
