#include "app/Application.h"
#include "app/LaunchDecode.h"
#include "app/LaunchOptions.h"
#include "platform/SingleInstance.h"
#include "platform/Vips.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <optional>

namespace {

void warnAboutUnknownOptions(const LaunchOptions &options)
{
    for (const QString &name : options.unknownOptions)
        std::fprintf(stderr, "ostrani: ignoring unknown option '%s'\n", qPrintable(name));
}

// The desktop's token for bringing a window forward, given to this launch.
QString activationToken()
{
    QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    InstanceRequest probe;
    probe.activationToken = token;
    return probe.problem() == InstanceRequest::Problem::none ? token : QString();
}

// The operands among `undecodable` (undecodableArguments()).
QStringList undecodableFiles(const LaunchOptions &options, const QStringList &undecodable)
{
    QStringList files;
    for (const QString &argument : undecodable) {
        if (options.files.contains(argument))
            files.append(argument);
    }
    return files;
}

// The status of a launch whose service request the running program ended
// with `result` (none when it does not tell), saying on the error output
// what its alert says.
int handedOverStatus(const std::optional<RequestOutcome> &result)
{
    if (!result)
        return 0;
    switch (result->kind) {
    case RequestOutcome::Kind::done:
        return 0;
    case RequestOutcome::Kind::failed:
        std::fprintf(stderr, "ostrani: %s\n", qPrintable(result->message));
        return 2;
    case RequestOutcome::Kind::stopped:
        std::fprintf(stderr, "ostrani: the running ostrani ended the request without carrying it out\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before the application object, so that --version and a launch that
    // hands its request to the running program need no display. Qt's own
    // options (-platform, -style, ...) are not known yet: such a launch reads
    // them as unknown options and operands.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const QStringList undecodable = undecodableArguments(argc, argv);
    LaunchOptions early = parseLaunchArguments(rawArguments);
    early.undecodableFiles = undecodableFiles(early, undecodable);
    if (early.showHelp) {
        // The usage takes the program's name from an application object; a
        // core one needs no display.
        const QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("ostrani"));
        QCoreApplication::setApplicationVersion(QStringLiteral(OSTRANI_VERSION));
        showLaunchHelp(rawArguments);
    }
    if (early.showVersion) {
        std::printf("ostrani %s\n", OSTRANI_VERSION);
        return 0;
    }

    // One process per user: the first launch runs, every later one hands its
    // request over and ends.
    std::unique_ptr<SingleInstance::PrimaryLock> primaryLock;
    const LaunchRequest earlyLaunch = launchRequest(early, QDir::currentPath());
    const FileResult<QString> channel = SingleInstance::prepareFolder();
    if (!channel) {
        std::fprintf(stderr, "ostrani: running on its own, later launches cannot reach it: %s\n",
                     qPrintable(channel.error().message));
    } else {
        SingleInstance::Claim claim = SingleInstance::claim(*channel, [&] {
            warnAboutUnknownOptions(early);
            for (const QString &refusal : earlyLaunch.refusedOperands)
                std::fprintf(stderr, "ostrani: %s\n", qPrintable(refusal));
            if (earlyLaunch.serviceFailure)
                std::fprintf(stderr, "ostrani: %s\n", qPrintable(*earlyLaunch.serviceFailure));
            InstanceRequest request = earlyLaunch.request;
            request.activationToken = activationToken();
            return request;
        });
        switch (claim.outcome) {
        case SingleInstance::Claim::Outcome::primary:
            primaryLock = std::move(claim.lock);
            break;
        case SingleInstance::Claim::Outcome::handedOver:
            // A failed service request is reported here and by the program,
            // with the status of a program that could not carry it out.
            return earlyLaunch.serviceFailure ? 2 : handedOverStatus(claim.result);
        case SingleInstance::Claim::Outcome::interrupted:
            std::fprintf(stderr, "ostrani: the running ostrani took the request, then %s\n", qPrintable(claim.error));
            return 1;
        case SingleInstance::Claim::Outcome::refused:
            std::fprintf(stderr, "ostrani: the running ostrani refused the request\n");
            return 1;
        case SingleInstance::Claim::Outcome::invalidRequest:
            // Its operands were checked just before: a path that fails now was
            // removed or replaced meanwhile.
            std::fprintf(stderr, "ostrani: %s\n",
                         claim.problem == InstanceRequest::Problem::none ? "too many files for one request"
                                                                         : "a file went away while the request was made");
            return 1;
        case SingleInstance::Claim::Outcome::noAnswer:
            std::fprintf(stderr, "ostrani: the running ostrani did not answer: %s\n", qPrintable(claim.error));
            return 1;
        }
    }

    if (!Vips::start(argv[0])) {
        std::fprintf(stderr, "ostrani: cannot start the image library\n");
        return 1;
    }
    // The file the launch opens decodes while the application object and the
    // window are made.
    std::optional<std::unique_ptr<DecodeAhead>> launchDecode = LaunchDecode::start(earlyLaunch.request);

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrani"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTRANI_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("ostrani"));
    // Qt has taken out the options it handles itself (-platform, -style, ...).
    LaunchOptions options = parseLaunchArguments(QCoreApplication::arguments());
    options.undecodableFiles = undecodableFiles(options, undecodable);
    warnAboutUnknownOptions(options);
    // Read before Qt took its options out, the operands may have held some of
    // them: the application then decides on the decode itself.
    if (options.files != early.files)
        launchDecode.reset();

    Application application(app, std::move(options), std::move(primaryLock), {}, std::move(launchDecode));
    application.start();
    // The event loop ends with 0 however it was left.
    const int status = app.exec();
    return status != 0 ? status : application.exitStatus();
}
