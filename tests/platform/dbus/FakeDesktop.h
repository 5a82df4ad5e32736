/*
 * Stands in on D-Bus for the two desktop services that take over a file: each fake stores the
 * arguments of a call in public lists, which a test reads afterwards. The portal fake also plays
 * the second half of the exchange, sending a Response signal for the request from inside the call.
 * Its outcome comes from a field the test sets beforehand.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The desktop's file manager as tests need it: records what ShowItems was
// asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { shown.append(uris); }
};

// The desktop portal's OpenURI: records each URI and answers its request
// with `response` (0 opened, 1 cancelled, 2 failed).
class FakeOpenURIPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    explicit FakeOpenURIPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    QStringList opened;
    QList<QVariantMap> options;
    uint response = 0;

public Q_SLOTS:
    QDBusObjectPath OpenURI(const QString &, const QString &uri, const QVariantMap &requestOptions)
    {
        opened.append(uri);
        options.append(requestOptions);
        // The request path is built from the caller's unique bus name and its token: ":1.42" with
        // token "t1" ends in "1_42/t1".
        const QString sender = message().service().mid(1).replace(u'.', u'_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, requestOptions.value(QStringLiteral("handle_token")).toString());
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << QVariantMap();
        // The signal leaves before the method's reply does, so a caller must already be listening
        // on the predicted path.
        m_bus.send(signal);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};
