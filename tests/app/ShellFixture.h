/*
 * Test fixture for code that needs a registry of workspace windows without the user's real
 * settings. The constructor sets up preferences and a session record over a defaults file in a
 * temporary folder. A test then calls makeRegistry(), which hands the registry the fixture's
 * services and, by default, an opener that records windows instead of showing any. Calls from the
 * registry come back through lambdas that write into the fixture's members, so the registry has to
 * go before those members do. Later steps such as runLaunch() use the registry and need
 * makeRegistry() first.
 */
#pragma once

#include "app/AppSessionStore.h"
#include "app/AppWorkspaces.h"
#include "compression/queue/QueueTestSupport.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UserDefaults.h"
#include "support/TestImages.h"
#include "workspace/RecentDocuments.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

// A window registry over private preferences, a private session record, an
// in-memory recent list and a scripted compression back end; windows are
// "opened" by a recording opener that also gives each store a reveal action.
class ShellTest : public ::testing::Test
{
protected:
    // The initialisers run in the order the members are declared: the folder exists before the
    // defaults file is placed in it, and the defaults exist before the preferences and the session
    // store use them.
    ShellTest()
        : defaults(UserDefaults::atPath(folder.filePath(".defaults.json")))
        , preferences(*defaults)
        , sessionStore(defaults.get())
    {
    }

    ~ShellTest() override
    {
        // The registry's lambdas refer to shown, revealed and panels, which are declared after it
        // and would otherwise be destroyed first. Resetting it here, then running the pending
        // events, lets both finish while every member still exists.
        workspaces.reset();
        QCoreApplication::processEvents();
    }

    AppWorkspaces &makeRegistry(bool installOpener = true)
    {
        AppWorkspacesServices services;
        services.analytics = &analytics;
        services.storeServices = storeServices;
        // Reads the member at each call, so a backend put in its place later is the one handed out
        // from then on.
        services.compressionBackend = [this] { return backend; };
        services.openPanel = [this](bool foldersOnly, std::function<void(std::optional<QList<QUrl>>)> completion) {
            panels.append(foldersOnly);
            panelCompletion = std::move(completion);
            return std::function<void()>([this] {
                ++cancelledPanels;
                // The completion is taken out of the member before it is called, so it runs at
                // most once and may itself store a new one. A cancelled panel answers with
                // nullopt, not with an empty list.
                if (panelCompletion)
                    std::exchange(panelCompletion, {})(std::nullopt);
            });
        };
        workspaces = std::make_unique<AppWorkspaces>(&preferences, sessionStore, &recent, services);
        if (installOpener)
            installWindowOpener();
        return *workspaces;
    }

    // Opens "windows": records the identifier and makes the store revealable.
    void installWindowOpener()
    {
        // Needs a registry, so makeRegistry() calls it only after making one. No real window
        // exists, hence the null window passed on.
        workspaces->setShowWindow([this](const QUuid &id) {
            shown.append(id);
            WorkspaceStore &store = workspaces->store(id);
            store.revealWindow = [this, id] { revealed.append(id); };
            workspaces->scenePresented(id, nullptr);
        });
    }

    QUrl writeImage(const QString &name)
    {
        TestImageSpec spec;
        spec.format = QStringLiteral("jpg");
        TestImages::write(folder.filePath(name), spec);
        return QUrl::fromLocalFile(folder.filePath(name));
    }

    static bool waitUntil(const std::function<bool()> &done) { return ::waitUntil(done); }

    void runLaunch() { QCoro::waitFor(workspaces->launch()); }

    bool waitForSession(WorkspaceStore &store)
    {
        // A session alone is not enough: a task of the open may still be running when it appears.
        return waitUntil([&store] { return store.session().has_value() && !store.hasOpenTask(); });
    }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    AppPreferences preferences;
    AppSessionStore sessionStore;
    RecentDocuments recent{RecentDocuments::Storage::inMemory()};
    ProductAnalytics analytics;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    // Given to the stores of the registry that makeRegistry() makes.
    WorkspaceStoreServices storeServices;
    std::unique_ptr<AppWorkspaces> workspaces;
    QList<QUuid> shown;
    QList<QUuid> revealed;
    QList<bool> panels;
    std::function<void(std::optional<QList<QUrl>>)> panelCompletion;
    int cancelledPanels = 0;
};
