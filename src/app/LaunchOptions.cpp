#include "app/LaunchOptions.h"

#include "platform/FileSystem.h"

#include <QCommandLineParser>
#include <QDir>

namespace {

const QString skipPromptName = QStringLiteral("-QZSkipDefaultViewerPrompt");
const QString forcePromptName = QStringLiteral("-QZForceDefaultViewerPrompt");

bool isTrue(const QString &text)
{
    for (const QChar character : text) {
        if (character.isSpace())
            continue;
        return QStringLiteral("YyTt123456789").contains(character);
    }
    return false;
}

// The arguments without the "-Name VALUE" pairs, which are not options in the
// parser's sense.
QStringList withoutValuePairs(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString &argument = arguments[index];
        if (argument == QLatin1String("--")) {
            kept << arguments.mid(index);
            break;
        }
        if (index > 0 && (argument == skipPromptName || argument == forcePromptName)) {
            ++index; // its value
            continue;
        }
        kept << argument;
    }
    return kept;
}

} // namespace

LaunchOptions parseLaunchArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption disableAnalytics(QStringLiteral("disable-analytics"));
    const QCommandLineOption skipModelDownloads(QStringLiteral("skip-model-downloads"));
    const QCommandLineOption service(QStringLiteral("service"), QString(), QStringLiteral("ACTION"));
    parser.addOptions({version, disableAnalytics, skipModelDownloads, service});
    // False only for unknown options, which are reported, not fatal.
    parser.parse(withoutValuePairs(arguments));

    LaunchOptions options;
    options.showVersion = parser.isSet(version);
    options.disableAnalytics = parser.isSet(disableAnalytics);
    options.skipModelDownloads = parser.isSet(skipModelDownloads);
    options.serviceAction = parser.value(service);
    options.skipDefaultViewerPrompt = launchFlag(skipPromptName, arguments);
    options.forceDefaultViewerPrompt = launchFlag(forcePromptName, arguments);
    options.files = parser.positionalArguments();
    options.unknownOptions = parser.unknownOptionNames();
    return options;
}

bool launchFlag(const QString &name, const QStringList &arguments)
{
    const qsizetype index = arguments.lastIndexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return false;
    return isTrue(arguments[index + 1]);
}

LaunchRequest launchRequest(const LaunchOptions &options, const QString &workingFolder)
{
    LaunchRequest launch;
    InstanceRequest &request = launch.request;
    for (const QString &operand : options.files) {
        // An empty operand would name the working folder itself.
        const QString path = operand.isEmpty() ? QString()
                                               : QDir::cleanPath(QDir(workingFolder).absoluteFilePath(operand));
        if (const FileStatusResult refusal = FileSystem::requireFileOrFolder(path)) {
            // Named as the user gave it, with the reason the check found.
            const QString &message = refusal->message;
            launch.refusedOperands << operand + message.mid(message.startsWith(path) ? path.size() : 0);
        } else {
            request.paths << path;
        }
    }
    if (!options.serviceAction.isEmpty()) {
        request.verb = InstanceRequest::Verb::service;
        request.serviceAction = options.serviceAction;
    } else {
        request.verb = request.paths.isEmpty() ? InstanceRequest::Verb::reopen : InstanceRequest::Verb::open;
    }
    return launch;
}
