/*
 * Turns a command line into LaunchOptions, and those into the request that is sent to the running
 * program. parseLaunchArguments() takes the declared options from a QCommandLineParser and the
 * "-Name VALUE" pairs from the raw list. launchRequest() then resolves the files against a working
 * folder and settles on open, reopen, service or serviceFailure. It also reads undecodableFiles,
 * which parseLaunchArguments() leaves alone, so that list has to be filled in between the two
 * calls.
 */
#include "app/LaunchOptions.h"

#include "model/errors/LocalizedError.h"
#include "platform/FileSystem.h"
#include "system/ImageService.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString skipPromptName = QStringLiteral("-QZSkipDefaultViewerPrompt");
const QString forcePromptName = QStringLiteral("-QZForceDefaultViewerPrompt");

// The first character that is not a space decides alone: "YES", "true" and " 1" are true; "NO",
// "on", "01" and an empty text are false.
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
        // Everything after "--" is an operand, so the rest is kept as it is, the "--" included for
        // the parser to see. A file that has the name of a pair survives here.
        if (argument == QLatin1String("--")) {
            kept << arguments.mid(index);
            break;
        }
        // Left in, a name with a single dash would be read as a cluster of one-letter options and
        // its value as a file to open. Index 0 is the program's name and stays.
        if (index > 0 && (argument == skipPromptName || argument == forcePromptName)) {
            ++index; // its value
            continue;
        }
        kept << argument;
    }
    return kept;
}

// The program's command line as QCommandLineParser reads it, the "-Name
// VALUE" pairs left aside.
struct LaunchParser
{
    LaunchParser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Opens images and folders in a workspace window; a later launch hands its files to the\n"
            "running program.\n"
            "\n"
            "  -QZSkipDefaultViewerPrompt YES|NO   No default-viewer prompt in this run.\n"
            "  -QZForceDefaultViewerPrompt YES|NO  The default-viewer prompt even when it was shown\n"
            "                                      before.\n"
            "\n"
            "Exit status: 0 when the request was handed to the running program (a service\n"
            "request: carried out by it) or this one ran; 1 when the running program could not\n"
            "be reached, refused the request, or ended a service request without carrying it\n"
            "out; 2 when a service request cannot be carried out (the reason is printed, and the\n"
            "program shows it too)."));
        // The member initializers have already run here, so help and version are registered before
        // these three.
        parser.addOptions({disableAnalytics, skipModelDownloads, service});
        parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Images and folders to open."),
                                     QStringLiteral("[FILE...]"));
    }

    // Has to stay declared above the options: help and version call it in their initializers, and
    // members are initialized in order of declaration.
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption disableAnalytics{QStringLiteral("disable-analytics"),
                                              QStringLiteral("No usage reporting in this run.")};
    const QCommandLineOption skipModelDownloads{QStringLiteral("skip-model-downloads"),
                                                QStringLiteral("No automatic download of model components.")};
    const QCommandLineOption service{QStringLiteral("service"),
                                     QStringLiteral("Open the files for a service action: compress, erase, "
                                                    "cutout or resize. With no files, compress shows the "
                                                    "compression window and a tool the Open panel."),
                                     QStringLiteral("ACTION")};
};

} // namespace

// Finds the arguments whose bytes do not survive decoding, in their decoded form so that
// launchRequest() can match them with its operands. Index 0, the program's name, is skipped.
QStringList undecodableArguments(int argc, const char *const *argv)
{
    QStringList undecodable;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const QString decoded = QFile::decodeName(bytes);
        // The round trip shows the loss: under UTF-8 a lone byte FF decodes to the replacement
        // character, which encodes as EF BF BD and so differs from the input.
        if (QFile::encodeName(decoded) != bytes)
            undecodable.append(decoded);
    }
    return undecodable;
}

LaunchOptions parseLaunchArguments(const QStringList &arguments)
{
    LaunchParser launch;
    QCommandLineParser &parser = launch.parser;
    // False only for unknown options, which are reported, not fatal.
    parser.parse(withoutValuePairs(arguments));

    LaunchOptions options;
    // addHelpOption() also registers "help-all" but returns only the plain help option, so this
    // one is asked for by name.
    options.showHelp = parser.isSet(launch.help) || parser.isSet(QStringLiteral("help-all"));
    options.showVersion = parser.isSet(launch.version);
    options.disableAnalytics = parser.isSet(launch.disableAnalytics);
    options.skipModelDownloads = parser.isSet(launch.skipModelDownloads);
    // Kept apart from the value below, which is empty both when the option is absent and when it
    // was given an empty action.
    options.isServiceRequest = parser.isSet(launch.service);
    options.serviceAction = parser.value(launch.service);
    // These two need the full arguments, since the pairs were removed from what the parser saw.
    options.skipDefaultViewerPrompt = launchFlag(skipPromptName, arguments);
    options.forceDefaultViewerPrompt = launchFlag(forcePromptName, arguments);
    options.files = parser.positionalArguments();
    options.unknownOptions = parser.unknownOptionNames();
    return options;
}

void showLaunchHelp(const QStringList &arguments)
{
    LaunchParser launch;
    // Ends the process for --help, --help-all and a command line it refuses.
    launch.parser.process(withoutValuePairs(arguments));
    // Reached when process() found no reason to exit; it prints the help and ends the process with
    // status 0, so this function does not return to its caller.
    launch.parser.showHelp(0);
}

bool launchFlag(const QString &name, const QStringList &arguments)
{
    // The last occurrence wins: a name given with YES and later with NO yields false. A name at
    // the very end has no value and counts as false, even after an earlier complete pair.
    const qsizetype index = arguments.lastIndexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return false;
    return isTrue(arguments[index + 1]);
}

LaunchRequest launchRequest(const LaunchOptions &options, const QString &workingFolder)
{
    LaunchRequest launch;
    InstanceRequest &request = launch.request;
    // Each operand ends up either in request.paths or in refusedOperands, so one bad file does not
    // stop the others from opening.
    for (const QString &operand : options.files) {
        if (options.undecodableFiles.contains(operand)) {
            // Read with replacement characters, it would name another file.
            launch.refusedOperands << undecodableNameMessage(QFileInfo(operand).fileName());
            continue;
        }
        // An empty operand would name the working folder itself.
        const QString path = operand.isEmpty() ? QString()
                                               : QDir::cleanPath(QDir(workingFolder).absoluteFilePath(operand));
        // Recorded before the check, so requestedPaths also holds paths that are refused below.
        // With the working folder "/home/u", "../a.png" becomes "/home/a.png".
        if (!path.isEmpty())
            launch.requestedPaths << path;
        if (const FileStatusResult refusal = FileSystem::requireFileOrFolder(path)) {
            // Named as the user gave it, with the reason the check found.
            const QString &message = refusal->message;
            // When the message begins with the absolute path, that part gives way to the operand:
            // "/w/a.png: reason" for the operand "a.png" becomes "a.png: reason". Any other
            // message is appended whole.
            launch.refusedOperands << operand + message.mid(message.startsWith(path) ? path.size() : 0);
        } else {
            request.paths << path;
        }
    }
    if (!options.isServiceRequest) {
        // Operands that were all refused leave paths empty too, so such a launch becomes a reopen,
        // with the reasons in refusedOperands.
        request.verb = request.paths.isEmpty() ? InstanceRequest::Verb::reopen : InstanceRequest::Verb::open;
        return launch;
    }
    // The selection is checked here and again by the program; a failing one
    // is sent as its message, for the program to show the same.
    request.verb = InstanceRequest::Verb::service;
    // A service request succeeds or fails as a whole, so the results gathered per operand are
    // dropped and the paths are built anew from the checked selection.
    request.paths.clear();
    launch.refusedOperands.clear();
    launch.requestedPaths.clear();
    const std::optional<ImageServiceAction> action = imageServiceAction(options.serviceAction);
    // The order sets which failure is told: an unknown action comes before an undecodable name,
    // and that before whatever make() finds wrong with the files.
    if (!action) {
        launch.serviceFailure = unknownServiceActionMessage(options.serviceAction);
    } else if (!options.undecodableFiles.isEmpty()) {
        launch.serviceFailure = undecodableNameMessage(QFileInfo(options.undecodableFiles.first()).fileName());
    } else if (!options.files.isEmpty()) {
        request.serviceAction = options.serviceAction;
        try {
            const ImageServiceRequest checked
                = ImageServiceRequest::make(*action, serviceOperandURLs(options.files, workingFolder));
            // Filled only once make() has returned, from the URLs it settled on rather than from
            // the operands.
            for (const QUrl &url : checked.urls)
                request.paths << url.toLocalFile();
            launch.requestedPaths = request.paths;
        } catch (const LocalizedError &error) {
            launch.serviceFailure = error.localizedDescription();
        }
    } else {
        // A known action without files is valid: it is sent with empty paths.
        request.serviceAction = options.serviceAction;
    }
    // A failed request carries nothing but its message, so the action set before make() threw is
    // cleared again.
    if (launch.serviceFailure) {
        request.verb = InstanceRequest::Verb::serviceFailure;
        request.serviceAction.clear();
        request.paths.clear();
        launch.requestedPaths.clear();
        // The message names at most one file: it always fits.
        request.failure = launch.serviceFailure->left(1024);
    }
    return launch;
}
