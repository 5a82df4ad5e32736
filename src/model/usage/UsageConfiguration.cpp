#include "model/usage/UsageConfiguration.h"

#include <QHostAddress>

#ifndef OSTRANI_USAGE_TOKEN
#define OSTRANI_USAGE_TOKEN ""
#endif
#ifndef OSTRANI_USAGE_HOST
#define OSTRANI_USAGE_HOST ""
#endif
#ifndef OSTRANI_ANALYTICS_ENVIRONMENT
#define OSTRANI_ANALYTICS_ENVIRONMENT ""
#endif

UsageConfiguration UsageConfiguration::builtIn()
{
    return {QStringLiteral(OSTRANI_USAGE_TOKEN), QStringLiteral(OSTRANI_USAGE_HOST),
            QStringLiteral(OSTRANI_ANALYTICS_ENVIRONMENT)};
}

const QStringList &UsageConfiguration::usageEnvironments()
{
    static const QStringList environments{QStringLiteral("development"), QStringLiteral("qa"),
                                          QStringLiteral("production")};
    return environments;
}

QString UsageConfiguration::environmentName() const
{
    return usageEnvironments().contains(environment) ? environment : QStringLiteral("production");
}

std::optional<QUrl> UsageConfiguration::batchEndpoint() const
{
    QUrl url(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const bool loopback = url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback))
        return std::nullopt;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("batch/"));
    return url;
}
