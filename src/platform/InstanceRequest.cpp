/*
 * Defines which requests are valid and how verbs are spelled on the channel. The fields that must
 * be empty or filled depend on the verb, so problem() judges them together, then checks the token
 * and finally the paths.
 */
#include "platform/InstanceRequest.h"

#include "platform/FileSystem.h"

#include <algorithm>

namespace {

constexpr qsizetype maximumTokenLength = 1024;

bool isPrintableAscii(const QString &text)
{
    // The range leaves out the space (0x20) and DEL (0x7f). Empty text passes, which is how a
    // request without a token is allowed.
    return std::all_of(text.begin(), text.end(), [](QChar character) {
        return character.unicode() >= 0x21 && character.unicode() <= 0x7e;
    });
}

} // namespace

const QStringList &InstanceRequest::serviceActionNames()
{
    static const QStringList names = {QStringLiteral("compress"), QStringLiteral("erase"),
                                      QStringLiteral("cutout"), QStringLiteral("resize")};
    return names;
}

QString InstanceRequest::verbName(Verb verb)
{
    // InstanceMessage sends these words and matches them on arrival, so changing one breaks the
    // exchange with a process that uses the old spelling.
    switch (verb) {
    case Verb::open:
        return QStringLiteral("open");
    case Verb::reopen:
        return QStringLiteral("reopen");
    case Verb::service:
        return QStringLiteral("service");
    case Verb::serviceFailure:
        return QStringLiteral("service-failure");
    }
    return {};
}

InstanceRequest::Problem InstanceRequest::problem() const
{
    if (verb != Verb::serviceFailure && !failure.isEmpty())
        return Problem::malformed;
    switch (verb) {
    case Verb::open:
        if (paths.isEmpty() || !serviceAction.isEmpty())
            return Problem::malformed;
        break;
    case Verb::reopen:
        if (!paths.isEmpty() || !serviceAction.isEmpty())
            return Problem::malformed;
        break;
    case Verb::service:
        // Paths are not counted here: a service request with an empty selection is valid.
        if (!serviceActionNames().contains(serviceAction))
            return Problem::unknownServiceAction;
        break;
    case Verb::serviceFailure:
        if (!paths.isEmpty() || !serviceAction.isEmpty() || failure.isEmpty()
            || failure.toUtf8().size() > maximumFailureSize)
            return Problem::malformed;
        break;
    }
    if (activationToken.size() > maximumTokenLength || !isPrintableAscii(activationToken))
        return Problem::malformed;
    // Comes last, so badPath means that everything else was in order; encodeRequest() allows a
    // request with just that problem.
    for (const QString &path : paths) {
        if (FileSystem::requireFileOrFolder(path))
            return Problem::badPath;
    }
    return Problem::none;
}
