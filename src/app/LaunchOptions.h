#pragma once

#include "platform/InstanceRequest.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks of one launch:
//
//     -h, --help                          print the usage and exit
//     -v, --version                       print "ostrani VERSION" and exit
//     --disable-analytics                 no usage reporting in this run
//     --skip-model-downloads              no automatic download of model components
//     -QZSkipDefaultViewerPrompt BOOL     no default-viewer prompt in this run
//     -QZForceDefaultViewerPrompt BOOL    the prompt even when it was shown before
//     --service=ACTION                    carry out a service action on the files
//                                         (compress, erase, cutout or resize)
//     FILE...                             files and folders to open
//
// Flags of parts that have not landed yet are read and kept here until they
// do. Unknown options are never fatal: they are listed for a warning and
// otherwise ignored.
struct LaunchOptions
{
    bool showHelp = false;
    bool showVersion = false;
    bool disableAnalytics = false;
    bool skipModelDownloads = false;
    bool skipDefaultViewerPrompt = false;
    bool forceDefaultViewerPrompt = false;
    // Whether --service was given, and its action as given (checked by the
    // caller).
    bool isServiceRequest = false;
    QString serviceAction;
    // The operands, as given (relative paths stay relative).
    QStringList files;
    // The operands whose bytes are not valid UTF-8, as the program reads
    // them (each bad byte as U+FFFD): no path the program can use names
    // them (undecodableArguments()).
    QStringList undecodableFiles;
    // Names of the options nobody reads, without their dashes.
    QStringList unknownOptions;
};

// The arguments of `argv` whose bytes do not survive the program's decoding
// (not valid UTF-8), as decoded.
QStringList undecodableArguments(int argc, const char *const *argv);

// Parses `arguments` as QCoreApplication::arguments() gives them, the
// program's name first. "-QZ…" names are read as name-value pairs: the
// argument after the name is its value, never a file. "--" ends the options.
LaunchOptions parseLaunchArguments(const QStringList &arguments);

// Prints QCommandLineParser's usage of the command line `arguments` (Qt's
// own options too for --help-all) and ends the process: with status 0, or 1
// after naming an unknown option. Needs the application object.
[[noreturn]] void showLaunchHelp(const QStringList &arguments);

// The Boolean value of a "-Name VALUE" launch argument: the argument after the
// last occurrence of `name` read as a Boolean (true when it starts, after
// blanks, with Y, y, T, t or a digit from 1 to 9); false when `name` does not
// occur or is the last argument.
bool launchFlag(const QString &name, const QStringList &arguments);

// What a launch asks of the running program, from its command line.
struct LaunchRequest
{
    // A service request when --service is given; else open, with the
    // operands that name local files and folders, made absolute against the
    // launch's working folder; else (no operand, or none usable) reopen.
    InstanceRequest request;
    // One message for each operand left out ("PATH: No such file or
    // directory", "PATH: not a regular file or folder", a name that is not
    // valid UTF-8).
    QStringList refusedOperands;
    // Every operand but an empty one, made absolute, in order, those left
    // out of `request` included: what the launch asks to open when it is
    // the running program itself, whose window then says why a file does
    // not open.
    QStringList requestedPaths;
    // Why a service request cannot be carried out (the action is unknown, a
    // file is missing or its name is not valid UTF-8, or the selection
    // fails the checks), as the user reads it; the request is then a
    // serviceFailure that carries the message, so that the running program
    // shows the same one. A known action with no operands is no failure:
    // "compress" then shows the Services compression window, a tool the
    // Open panel.
    std::optional<QString> serviceFailure;
};
LaunchRequest launchRequest(const LaunchOptions &options, const QString &workingFolder);
