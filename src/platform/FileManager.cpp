/*
 * Hands files to other desktop programs over D-Bus or by starting a process, with QDesktopServices
 * as the fallback when a bus call cannot be made or fails. showItems() and openWith() do not wait
 * for the bus; a watcher decides later whether the fallback runs. For openWith(), a PortalResponse
 * listens from before the call until the portal's answer arrives or the call fails, and it owns
 * the call's watcher. Without a bus, openWith() calls its callback before returning.
 */
#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QUuid>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace FileManager {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Receives the portal's Response signal of one request.
class PortalResponse : public QObject
{
    Q_OBJECT

public:
    explicit PortalResponse(std::function<void(OpenWithOutcome)> done) : m_done(std::move(done)) {}

    // Answers `done` (unless none) once, and goes.
    void finish(std::optional<OpenWithOutcome> outcome)
    {
        // m_done is emptied before it is called, so a callback that leads back here cannot be
        // answered twice.
        if (m_done && outcome)
            std::exchange(m_done, nullptr)(*outcome);
        m_done = nullptr;
        // Deferred, because finish() can run inside this object's own slot or inside a callback of
        // its child watcher.
        deleteLater();
    }

public Q_SLOTS:
    void response(uint code, const QVariantMap &)
    {
        // Code 0 is success and 1 a cancellation by the user; other codes, such as 2, count as
        // failed.
        finish(code == 0 ? OpenWithOutcome::opened : code == 1 ? OpenWithOutcome::cancelled : OpenWithOutcome::failed);
    }

private:
    std::function<void(OpenWithOutcome)> m_done;
};

} // namespace

QList<QUrl> parentFolders(const QList<QUrl> &urls)
{
    QList<QUrl> folders;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // Works on the path text without resolving links: /a/x.jpg, /b/y.jpg and /a/z.jpg give /a
        // and /b.
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath());
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

void showItems(const QList<QUrl> &urls)
{
    QStringList uris;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            uris.append(QString::fromUtf8(url.toEncoded()));
    }
    if (uris.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QList<QUrl> folders = parentFolders(urls);
    // Holds its own copy of the folders, since it may run after showItems() has returned.
    const auto openFolders = [folders] {
        for (const QUrl &folder : folders)
            QDesktopServices::openUrl(folder);
    };
    if (!bus.isConnected()) {
        openFolders();
        return;
    }
    // Has no parent, so it outlives this call and must delete itself once finished.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolders] {
        if (watcher->isError())
            openFolders();
        watcher->deleteLater();
    });
}

bool emailFiles(const QList<QUrl> &urls)
{
    QStringList arguments;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // An absolute path never starts with "-".
        arguments << QStringLiteral("--attach") << QFileInfo(url.toLocalFile()).absoluteFilePath();
    }
    // With no local file among the URLs, no empty message is opened.
    if (arguments.isEmpty())
        return false;
    // True means that the program was started, not that a message was sent.
    return QProcess::startDetached(QStringLiteral("xdg-email"), arguments);
}

void openWith(const QUrl &url, std::function<void(OpenWithOutcome)> done)
{
    // Carries its own copy of the callback beside the one in PortalResponse; the paths below must
    // let just one of them run.
    const auto fallback = [url, done] {
        const bool opened = QDesktopServices::openUrl(url);
        done(opened ? OpenWithOutcome::opened : OpenWithOutcome::failed);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    // The request's object path is known before the call, so that its answer
    // cannot arrive before we listen for it.
    const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
    // Id128 gives 32 hex digits without hyphens, which a D-Bus object path would not allow.
    const QString token = QStringLiteral("ostrani") + QUuid::createUuid().toString(QUuid::Id128);
    // For the unique bus name ":1.42" the sender part is "1_42": the colon is dropped and the dots
    // become underscores, as the portal itself builds the path.
    const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    auto *response = new PortalResponse(done);
    // Connecting and disconnecting share one place because a disconnect must name exactly the same
    // service, path, signal and slot.
    const auto listen = [bus, requestPath, response](bool on) {
        QDBusConnection connection(bus);
        const QString interface = QStringLiteral("org.freedesktop.portal.Request");
        const QString name = QStringLiteral("Response");
        if (on)
            connection.connect(portalService, requestPath, interface, name, response, SLOT(response(uint, QVariantMap)));
        else
            connection.disconnect(portalService, requestPath, interface, name, response, SLOT(response(uint, QVariantMap)));
    };
    listen(true);

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       QStringLiteral("org.freedesktop.portal.OpenURI"),
                                                       QStringLiteral("OpenURI"));
    // "ask" requests the application chooser even where a default exists; "handle_token" makes the
    // portal use the request path computed above.
    const QVariantMap options{{QStringLiteral("ask"), true}, {QStringLiteral("handle_token"), token}};
    call << QString() << QString::fromUtf8(url.toEncoded()) << options;
    // A child of the response object, so if the Response signal ends that object first, the
    // watcher goes with it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), response);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, response, [watcher, response, fallback, listen] {
        watcher->deleteLater();
        // A successful reply only means that the request was accepted, so nothing is reported
        // here; the user's choice comes through the Response signal.
        if (watcher->isError()) {
            // No portal: the desktop's handler opens it instead.
            listen(false);
            // Drops the stored callback without calling it, leaving the fallback as the only one
            // to report the outcome.
            response->finish(std::nullopt);
            fallback();
        }
    });
}

} // namespace FileManager

#include "FileManager.moc"
