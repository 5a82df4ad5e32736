// A launch in miniature for the single-instance tests:
//
//     ostrani_instance_peer FOLDER [PATH...]
//
// Claims the channel in FOLDER. The primary prints "primary", then one line
// per request it receives ("open PATH|PATH", "reopen"), and serves until it
// is killed. Any other launch hands over "open PATH..." (or "reopen" without
// paths) and exits: 0 handed over, 3 refused, 4 invalid request, 5 no answer.
#include "platform/InstanceServer.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ostrani_instance_peer FOLDER [PATH...]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    InstanceRequest request;
    for (int i = 2; i < argc; ++i)
        request.paths << QString::fromLocal8Bit(argv[i]);
    request.verb = request.paths.isEmpty() ? InstanceRequest::Verb::reopen : InstanceRequest::Verb::open;

    SingleInstance::Claim claim = SingleInstance::claim(folder, [&] { return request; });
    switch (claim.outcome) {
    case SingleInstance::Claim::Outcome::primary:
        break;
    case SingleInstance::Claim::Outcome::handedOver:
        return 0;
    case SingleInstance::Claim::Outcome::refused:
        return 3;
    case SingleInstance::Claim::Outcome::invalidRequest:
        return 4;
    case SingleInstance::Claim::Outcome::noAnswer:
    case SingleInstance::Claim::Outcome::interrupted: // only a service request waits past the answer
        std::fprintf(stderr, "%s\n", qPrintable(claim.error));
        return 5;
    }

    QCoreApplication app(argc, argv);
    InstanceServer server(std::move(claim.lock));
    if (!server.listen()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 6;
    }
    QObject::connect(&server, &InstanceServer::requestReceived, [](const InstanceRequest &received) {
        std::printf("%s %s\n", qPrintable(InstanceRequest::verbName(received.verb)),
                    qPrintable(received.paths.join(u'|')));
        std::fflush(stdout);
    });
    std::printf("primary\n");
    std::fflush(stdout);
    return app.exec();
}
