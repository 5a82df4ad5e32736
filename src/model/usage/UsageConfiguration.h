#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Where and as what usage events are sent: the project token, the ingest
// host and the environment name. The program's own values come from the
// build (OSTRANI_USAGE_TOKEN, OSTRANI_USAGE_HOST, OSTRANI_ANALYTICS_ENVIRONMENT),
// empty unless the builder supplies them. Never print or log the token.
struct UsageConfiguration
{
    QString token;
    QString host;
    QString environment;

    // The build's values.
    static UsageConfiguration builtIn();

    // "development", "qa", "production".
    static const QStringList &usageEnvironments();
    // The environment when it is one of usageEnvironments(), else "production".
    QString environmentName() const;
    // The batch endpoint of the host: an https address, or http on this
    // computer's loopback address; none for anything else.
    std::optional<QUrl> batchEndpoint() const;
};
