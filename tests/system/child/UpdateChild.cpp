// ostrani_update_child ROOT call:N
//
// Updates the installation at ROOT (made by makeInstallation) to the
// release of releaseEntries(), served from a loopback server in this
// process: the check, the download and unpacking, and the install, with the
// restart agreed at once. The child is killed just before the N-th call
// that changes the file system, counted from the moment the update is
// asked for (FileCallKiller); when the update makes fewer, it prints "done
// after M calls" and ends.
#include "../UpdateTestSupport.h"
#include "FileCallKiller.h"

#include "system/InstallLayout.h"
#include "system/QuietUpdateDriver.h"
#include "system/UpdateEngine.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

class Delegate : public UpdateEngineDelegate
{
public:
    void didFinishUpdateCycle(bool, const UpdateError *error) override
    {
        if (error) {
            std::fprintf(stderr, "update failed: %s\n", error->what());
            std::exit(1);
        }
    }
    bool shouldPostponeRelaunch(const UpdateItem &, std::function<void()>) override { return false; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3 || !QByteArray(argv[2]).startsWith("call:"))
        return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const long call = QByteArray(argv[2]).mid(5).toLong();

    LoopbackServer server;
    FeedSigner signer;
    const QByteArray archive = makeTar(releaseEntries());
    const QByteArray feed = feedOf(QStringLiteral("2.0"), server.url(QStringLiteral("/release.tar")), archive);
    server.serve(QStringLiteral("/feed.json"), feed);
    server.serve(QStringLiteral("/feed.json.sig"), signer.sign(feed));
    server.serve(QStringLiteral("/release.tar"), archive);

    QuietUpdateDriver driver(nullptr);
    Delegate delegate;
    UpdateEngine::Options options;
    options.feedURL = server.url(QStringLiteral("/feed.json"));
    options.publicKey = signer.publicKey();
    options.runningVersion = QStringLiteral("1.0");
    options.layout = InstallLayout::detect(root + QStringLiteral("/bin/ostrani"));
    options.allowsLoopbackHttp = true;
    if (!options.layout.isSelfContained())
        return 3;
    UpdateEngine engine(options, driver, &delegate);
    bool installed = false;
    engine.relaunch = [](const QString &) {};
    engine.quit = [&installed] { installed = true; };
    if (!engine.start(nullptr))
        return 4;
    engine.checkForUpdatesInBackground();
    if (!waitUntil([&] { return driver.phase() == UpdatePhase::available; }))
        return 5;
    FileCallKiller::arm(call);
    driver.requestInstall();
    if (!waitUntil([&] { return installed; }))
        return 6;
    std::printf("done after %ld calls\n", FileCallKiller::disarm());
    return 0;
}
