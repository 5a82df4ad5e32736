#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// What one launch of the program asks of the process that already runs: open
// files and folders, come forward, or carry out a service action on a
// selection. A value; problem() says whether it may be sent or acted on.
struct InstanceRequest
{
    enum class Verb {
        open,    // open `paths` (at least one)
        reopen,  // come forward; no paths
        service, // carry out `serviceAction` on `paths` (any number)
        serviceFailure, // show why the launch's service request cannot be
                        // carried out (`failure`); no paths
    };

    // Why a request is refused, on either end of the channel.
    enum class Problem {
        none,
        malformed,            // framing, fields or text the format does not allow
        unsupportedVersion,   // a later version of the format
        unknownVerb,
        unknownServiceAction, // not one of serviceActionNames(), letter case included
        tooLarge,             // over the size limit of one message
        badPath,              // not an absolute path of a local regular file or folder
    };

    Verb verb = Verb::reopen;
    // The action of a service request, one of serviceActionNames(); empty otherwise.
    QString serviceAction;
    // Absolute paths of local regular files and folders, in the order given.
    QStringList paths;
    // The desktop's token that lets the running process bring its window
    // forward (xdg-activation); printable ASCII, possibly empty.
    QString activationToken;
    // What the launch told the user about its service request (a
    // serviceFailure only): at most maximumFailureSize bytes of UTF-8.
    QString failure = {};
    static constexpr qsizetype maximumFailureSize = 4096;

    // The service actions a request may name: "compress", "erase", "cutout"
    // and "resize".
    static const QStringList &serviceActionNames();
    static QString verbName(Verb verb);

    // The first reason to refuse the request: wrong path count for its verb
    // (open needs a path, reopen and serviceFailure take none), a failure
    // text that is empty, too long or on another verb, an unknown service
    // action, an
    // activation token that is not printable ASCII of at most 1024 bytes, or
    // a path that FileSystem::requireFileOrFolder() refuses (relative, missing,
    // a FIFO, device or socket). Paths are checked with stat only.
    Problem problem() const;

    bool operator==(const InstanceRequest &) const = default;
};

// How the running process ended a request whose sender waits for it.
struct RequestOutcome
{
    enum class Kind {
        done,    // carried out
        failed,  // not carried out; `message` says why, as the program's alert does
        stopped, // not carried out, with nothing to say: declined by the user,
                 // its window went away, or the program is quitting
    };
    Kind kind = Kind::done;
    QString message = {};

    bool operator==(const RequestOutcome &) const = default;
};

Q_DECLARE_METATYPE(InstanceRequest)
