#pragma once

#include <QDBusContext>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The desktop's settings portal as tests need it: ReadAll answers the groups
// asked for (every group for an empty list) from settings, or an error while
// refuses is set.
class FakeSettingsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    using Groups = QMap<QString, QVariantMap>;

    Groups settings;
    bool refuses = false;

public Q_SLOTS:
    Groups ReadAll(const QStringList &namespaces)
    {
        if (refuses) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("refused"));
            return {};
        }
        Groups answer;
        for (auto group = settings.cbegin(); group != settings.cend(); ++group) {
            if (namespaces.isEmpty() || namespaces.contains(group.key()))
                answer.insert(group.key(), group.value());
        }
        return answer;
    }
};
