#include "text/ApertiumTranslator.h"

#include "text/GroupProcess.h"
#include "text/TextBlockLayout.h"
#include "text/TranslationError.h"

#include <QHash>
#include <QPromise>
#include <QRegularExpression>

#include <memory>

#include <qcoro/qcorofuture.h>

namespace {

constexpr std::chrono::seconds listTimeout{20};

const QHash<QString, QString> &codeTable()
{
    static const QHash<QString, QString> table{
        {"af", "afr"}, {"an", "arg"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"br", "bre"}, {"bs", "bos"},
        {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
        {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"},
        {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"id", "ind"},
        {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"kk", "kaz"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"},
        {"mk", "mkd"}, {"ms", "msa"}, {"mt", "mlt"}, {"nb", "nob"}, {"nl", "nld"}, {"nn", "nno"}, {"oc", "oci"},
        {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"},
        {"sr", "srp"}, {"sv", "swe"}, {"sw", "swa"}, {"tr", "tur"}, {"tt", "tat"}, {"uk", "ukr"}, {"ur", "urd"},
        {"zh", "zho"},
    };
    return table;
}

QString baseCodeOf(const QString &apertiumCode)
{
    const QHash<QString, QString> &table = codeTable();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it.value() == apertiumCode)
            return it.key();
    return {};
}

// Apertium's tools abort under a locale that is named but not installed
// (LANG=es_ES.UTF-8 without its locale data, measured): they always run
// under the C locale with UTF-8, which every system has.
const QHash<QString, QString> &runEnvironment()
{
    static const QHash<QString, QString> environment{{QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")}};
    return environment;
}

std::exception_ptr failedRun()
{
    return std::make_exception_ptr(TranslationError::failed());
}

QCoro::Task<> listModes(QString program, CancellationToken lifetime,
                        std::shared_ptr<QPromise<QStringList>> promise)
{
    QByteArray listed;
    const QStringList arguments{QStringLiteral("-l")};
    const std::function<std::exception_ptr()> failure = failedRun;
    try {
        QCoro::Task<QByteArray> listing =
            runInProcessGroup(program, arguments, QByteArray(), listTimeout, lifetime, failure, runEnvironment());
        listed = co_await std::move(listing);
    } catch (const TranslationError &) {
        // No program or no list: nothing is installed.
    } catch (const CancelledError &) {
        promise->setException(std::make_exception_ptr(CancelledError()));
        promise->finish();
        co_return;
    }
    // Only names made of code letters, a hyphen and a variant count.
    static const QRegularExpression modeName(QStringLiteral("^[a-z]{2,3}-[a-z]{2,3}(_[A-Za-z0-9]+)?$"));
    QStringList modes;
    for (const QByteArray &line : listed.split('\n')) {
        const QString mode = QString::fromUtf8(line).trimmed();
        if (modeName.match(mode).hasMatch())
            modes.append(mode);
    }
    promise->addResult(modes);
    promise->finish();
}

// Starts `program -l`; the future answers the installed modes, none when the
// program is missing or fails, or CancelledError once `lifetime` is cancelled.
QFuture<QStringList> readModes(const QString &program, const CancellationToken &lifetime)
{
    auto promise = std::make_shared<QPromise<QStringList>>();
    promise->start();
    QFuture<QStringList> modes = promise->future();
    QCoro::Task<> reading = listModes(program, lifetime, promise);
    // It runs on by itself; the promise tells its end.
    QCoro::Task<> detached = std::move(reading);
    return modes;
}

} // namespace

ApertiumTranslator::ApertiumTranslator(Options options) : m_options(std::move(options)) {}

QString ApertiumTranslator::apertiumCode(const QString &identifier)
{
    return codeTable().value(TextBlockLayout::baseLanguageCode(identifier));
}

std::optional<QString> ApertiumTranslator::modeFor(const QString &source, const QString &target,
                                                   const QStringList &installed)
{
    const QString from = apertiumCode(source);
    const QString to = apertiumCode(target);
    if (from.isEmpty() || to.isEmpty() || from == to)
        return std::nullopt;
    const QString plain = from + u'-' + to;
    if (installed.contains(plain))
        return plain;
    for (const QString &mode : installed)
        if (mode.startsWith(plain + u'_'))
            return mode;
    return std::nullopt;
}

ApertiumTranslator::~ApertiumTranslator()
{
    m_lifetime.cancel();
}

void ApertiumTranslator::preload()
{
    if (!m_modes)
        m_modes = readModes(m_options.program, m_lifetime);
}

QCoro::Task<QStringList> ApertiumTranslator::installedModes(CancellationToken token)
{
    preload();
    // A copy: the translator may go while the list is read.
    const QFuture<QStringList> modes = *m_modes;
    co_await QFuture<void>(modes);
    token.throwIfCancelled();
    // Rethrows a cancellation of the reading.
    QStringList listed = modes.result();
    co_return listed;
}

QCoro::Task<QStringList> ApertiumTranslator::targets(QString source)
{
    const QStringList modes = co_await installedModes(CancellationToken());
    const QString from = apertiumCode(source);
    QStringList codes;
    for (const QString &mode : modes) {
        const QStringList parts = mode.section(u'_', 0, 0).split(u'-');
        if (parts.size() != 2 || parts[0] != from)
            continue;
        const QString code = baseCodeOf(parts[1]);
        if (!code.isEmpty() && !codes.contains(code))
            codes.append(code);
    }
    co_return codes;
}

QCoro::Task<> ApertiumTranslator::prepare(QString source, QString target, CancellationToken token)
{
    const QStringList modes = co_await installedModes(token);
    token.throwIfCancelled();
    if (!modeFor(source, target, modes))
        throw TranslationError::unavailable(source, target);
}

QCoro::Task<QList<TranslationProvider::Response>> ApertiumTranslator::translate(QString source, QString target,
                                                                                QList<Request> requests,
                                                                                CancellationToken token)
{
    const QStringList modes = co_await installedModes(token);
    const std::optional<QString> mode = modeFor(source, target, modes);
    if (!mode)
        throw TranslationError::unavailable(source, target);
    if (requests.isEmpty())
        co_return QList<Response>{};
    // Apertium moves words across single line breaks (a sentence may run on
    // to the next line) but never across a blank line, where its text format
    // ends the sentence: one text per line with a blank line between keeps
    // every translation to its own text's words.
    QByteArray input;
    for (const Request &request : std::as_const(requests)) {
        QString line = request.sourceText;
        line.replace(u'\r', u' ').replace(u'\n', u' ');
        if (!input.isEmpty())
            input += '\n';
        input += line.toUtf8() + '\n';
    }
    const std::function<void(qint64)> started = [this](qint64 group) { m_lastGroup = group; };
    const QStringList arguments{QStringLiteral("-u"), *mode};
    const std::function<std::exception_ptr()> failure = failedRun;
    QCoro::Task<QByteArray> running =
        runInProcessGroup(m_options.program, arguments, input, m_options.timeout, token, failure, runEnvironment(),
                          started);
    QByteArray output = co_await std::move(running);
    if (output.endsWith('\n'))
        output.chop(1);
    // Text i comes back on line 2i; the lines between stay blank.
    const QList<QByteArray> lines = output.split('\n');
    if (lines.size() != 2 * requests.size() - 1)
        throw TranslationError::failed();
    QList<Response> responses;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (i > 0 && !lines[2 * i - 1].trimmed().isEmpty())
            throw TranslationError::failed();
        responses.append({QString::fromUtf8(lines[2 * i]).trimmed(), requests[i].clientIdentifier});
    }
    co_return responses;
}
