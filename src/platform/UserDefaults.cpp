/*
 * Answers reads from a JSON object in memory and mirrors that object to one file. Both
 * constructors delete leftover temporary files and then call reload(), which fills m_values and
 * settles through m_writable whether this run may touch the file. A change goes into m_values
 * first; then the whole object is serialised and swapped in for the file, either by write() on the
 * calling thread or by a job queued in m_writer. write(), clear(), reload() and the destructor
 * wait for that queue, so an older snapshot cannot land after a newer one. Nothing locks m_values:
 * queued jobs work on their own copies of path and bytes.
 */
#include "platform/UserDefaults.h"

#include "platform/FileSystem.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(defaultsLog, "ostrani.defaults", QtWarningMsg)

constexpr qint64 maximumFileBytes = 64 * 1024 * 1024;

// A relative XDG_CONFIG_HOME is treated like an unset one, since it would make the folder depend
// on the working directory. With /data/cfg the result is /data/cfg/ostrani, with cfg it is
// .config/ostrani under the home folder.
QString configFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/ostrani");
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Built on the first call and destroyed at exit, when the destructor still waits for queued
    // writes.
    static UserDefaults suite(QStringLiteral("standard"));
    return suite;
}

UserDefaults::UserDefaults(const QString &suiteName, QObject *parent)
    : QObject(parent)
    , m_suiteName(suiteName)
    , m_filePath(configFolder() + u'/' + suiteName + QStringLiteral(".json"))
{
    removeAbandonedWrites();
    reload();
}

UserDefaults::UserDefaults(PathTag, const QString &filePath)
    : m_suiteName(QFileInfo(filePath).completeBaseName())
    , m_filePath(filePath)
{
    removeAbandonedWrites();
    reload();
}

void UserDefaults::removeAbandonedWrites()
{
    // A write interrupted by a crash leaves its temporary file beside ours.
    const QFileInfo file(m_filePath);
    QDir folder = file.absoluteDir();
    // For standard.json this matches ".standard.json." plus exactly six characters. The leading
    // dot makes such files hidden, hence QDir::Hidden below, and keeps the
    // "standard.json.damaged-..." copies out of the match.
    const QString pattern = u'.' + file.fileName() + QStringLiteral(".??????");
    for (const QString &name : folder.entryList({pattern}, QDir::Files | QDir::Hidden))
        folder.remove(name);
}

std::unique_ptr<UserDefaults> UserDefaults::atPath(const QString &filePath)
{
    return std::unique_ptr<UserDefaults>(new UserDefaults(PathTag{}, filePath));
}

void UserDefaults::reload()
{
    // A queued write must reach the disk first, or the read below would bring back values older
    // than those in memory.
    waitForBackgroundWrites();
    // The outcome of an earlier load is forgotten here, so a suite that was read-only becomes
    // writable again once its file can be read. No changed signal is emitted for values that
    // differ afterwards.
    m_values = {};
    m_writable = true;
    m_damagedFileCopy.clear();
    const FileResult<QByteArray> content = FileSystem::readRegularFile(m_filePath, maximumFileBytes);
    if (!content) {
        // No file yet is the normal first run: the suite stays empty and writable, and the first
        // change creates the file.
        if (content.error().code == ENOENT)
            return;
        if (content.error().code == EFBIG) {
            keepDamagedFile(QStringLiteral("larger than a settings file can be"));
            return;
        }
        // Whatever stands there may still hold the settings (a passing read
        // error, a permission): leave it alone and save nothing over it.
        m_writable = false;
        qCWarning(defaultsLog).noquote() << QStringLiteral("The settings file could not be read (%1). The program "
                                                           "starts from the default settings and will not save "
                                                           "changes over that file in this run.")
                                                .arg(content.error().message);
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*content, &error);
    // A file of zero bytes is a parse error as well, so it is moved aside like any other damaged
    // one.
    if (error.error != QJsonParseError::NoError) {
        keepDamagedFile(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
        return;
    }
    // Valid JSON such as [1, 2] parses without error but has no keys to read.
    if (!document.isObject()) {
        keepDamagedFile(QStringLiteral("not a JSON object"));
        return;
    }
    m_values = document.object();
}

// Renames the file so that the next write starts a fresh one at the original path. On success
// m_writable stays true; only when no rename works does the suite become read-only.
void UserDefaults::keepDamagedFile(const QString &reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = m_filePath + QStringLiteral(".damaged-") + stamp;
    std::optional<FileError> failure;
    // The stamp is only exact to the second, so a name may be taken already. The names tried are
    // base, base-2, base-3 and so on up to base-100.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString copy = attempt == 1 ? base : base + u'-' + QString::number(attempt);
        failure = FileSystem::moveWithoutReplacing(m_filePath, copy);
        if (!failure) {
            m_damagedFileCopy = copy;
            qCWarning(defaultsLog).noquote()
                << QStringLiteral("The settings file %1 could not be read (%2). It was kept as %3 and the program "
                                  "starts from the default settings.")
                       .arg(m_filePath, reason, copy);
            return;
        }
        // Only a taken name is worth another try; a refusal of a different kind would meet the
        // next name too.
        if (failure->code != EEXIST)
            break;
    }
    // Reached after a break or after 100 taken names. The loop has run at least once, so failure
    // holds an error for the message below.
    m_writable = false;
    qCWarning(defaultsLog).noquote()
        << QStringLiteral("The settings file %1 could not be read (%2) nor moved aside (%3). The program starts from "
                          "the default settings and will not save changes over that file in this run.")
               .arg(m_filePath, reason, failure->message);
}

bool UserDefaults::contains(const QString &key) const
{
    return m_values.contains(key);
}

// An absent key comes back as Undefined and a stored null as Null, so the two can be told apart.
QJsonValue UserDefaults::value(const QString &key) const
{
    return m_values.value(key);
}

bool UserDefaults::boolValue(const QString &key, bool defaultValue) const
{
    const QJsonValue stored = m_values.value(key);
    // Nothing is coerced: a stored 1 or "true" gives the default.
    return stored.isBool() ? stored.toBool() : defaultValue;
}

qint64 UserDefaults::integerValue(const QString &key, qint64 defaultValue) const
{
    const QJsonValue stored = m_values.value(key);
    if (!stored.isDouble())
        return defaultValue;
    const double number = stored.toDouble();
    // Integers are exact in a double up to 2^53; anything else is not one.
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9007199254740992.0)
        return defaultValue;
    // 42.0 arrives here as 42, while 2.5 has already given the default. The range check must stay
    // before the cast, because converting a double that does not fit in qint64 is undefined
    // behaviour.
    return qint64(number);
}

double UserDefaults::doubleValue(const QString &key, double defaultValue) const
{
    const QJsonValue stored = m_values.value(key);
    return stored.isDouble() ? stored.toDouble() : defaultValue;
}

QString UserDefaults::stringValue(const QString &key, const QString &defaultValue) const
{
    const QJsonValue stored = m_values.value(key);
    return stored.isString() ? stored.toString() : defaultValue;
}

QStringList UserDefaults::stringListValue(const QString &key, const QStringList &defaultValue) const
{
    const QJsonValue stored = m_values.value(key);
    if (!stored.isArray())
        return defaultValue;
    QStringList list;
    for (const QJsonValue &item : stored.toArray()) {
        // One item of another type rejects the whole list: ["a", 1] gives the default, not ["a"].
        // A stored [] is a valid empty list and does not fall back.
        if (!item.isString())
            return defaultValue;
        list.append(item.toString());
    }
    return list;
}

QJsonObject UserDefaults::objectValue(const QString &key, const QJsonObject &defaultValue) const
{
    const QJsonValue stored = m_values.value(key);
    return stored.isObject() ? stored.toObject() : defaultValue;
}

QByteArray UserDefaults::dataValue(const QString &key, const QByteArray &defaultValue) const
{
    // Data is stored as {"data": "<base64>"} so it never reads as a string.
    const QJsonValue stored = m_values.value(key);
    if (!stored.isObject())
        return defaultValue;
    const QJsonValue encoded = stored.toObject().value(QStringLiteral("data"));
    if (!encoded.isString())
        return defaultValue;
    // {"data": "AQI="} gives the two bytes 01 02. Without the abort option invalid characters
    // would be skipped and damaged text would come back as wrong bytes.
    auto decoded = QByteArray::fromBase64Encoding(encoded.toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : defaultValue;
}

bool UserDefaults::set(const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        return remove(key);
    // Memory is updated before the write and the signal, so a slot connected to changed reads the
    // new value. The signal is sent even when the write failed or the value is the same as before.
    m_values.insert(key, value);
    const bool written = write();
    Q_EMIT changed(key);
    return written;
}

bool UserDefaults::set(const QString &key, const QStringList &value)
{
    return set(key, QJsonValue(QJsonArray::fromStringList(value)));
}

void UserDefaults::setWrittenInBackground(const QString &key, const QStringList &value)
{
    m_values.insert(key, QJsonArray::fromStringList(value));
    if (m_writable) {
        if (!m_writer)
            m_writer = std::make_unique<SerialQueue>(QStringLiteral("app.ostrani.defaults.") + m_suiteName);
        // Serialised on the calling thread, so the job holds a snapshot of the whole suite as it
        // is now. After background changes to A and then B, the second job contains both.
        const QByteArray content = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
        // The job captures copies and not the object, so later changes to m_values cannot race
        // with it. Its failures are only logged, as the caller has already gone on.
        m_writer->run([path = m_filePath, content] {
            if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
                qCWarning(defaultsLog, "cannot make the folder of %s", qPrintable(path));
                return;
            }
            if (const FileStatusResult failure = FileSystem::atomicReplace(path, content))
                qCWarning(defaultsLog, "cannot write %s", qPrintable(failure->message));
        });
    }
    Q_EMIT changed(key);
}

void UserDefaults::waitForBackgroundWrites()
{
    if (m_writer)
        m_writer->waitForIdle();
}

UserDefaults::~UserDefaults()
{
    waitForBackgroundWrites();
}

bool UserDefaults::setData(const QString &key, const QByteArray &value)
{
    return set(key, QJsonObject{{QStringLiteral("data"), QString::fromLatin1(value.toBase64())}});
}

bool UserDefaults::remove(const QString &key)
{
    // Removing an absent key counts as success, with no write and no signal.
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    const bool written = write();
    Q_EMIT changed(key);
    return written;
}

void UserDefaults::clear()
{
    // A write finishing after the removal below would bring the file back. A read-only suite loses
    // its values in memory but leaves the file alone, and changed is not emitted in either case.
    waitForBackgroundWrites();
    m_values = {};
    if (m_writable)
        QFile::remove(m_filePath);
}

bool UserDefaults::write()
{
    if (!m_writable)
        return false;
    // A background write still queued must not land over this newer one.
    waitForBackgroundWrites();
    if (!QDir().mkpath(QFileInfo(m_filePath).absolutePath()))
        return false;
    const QByteArray content = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    // atomicReplace() returns an error or nothing, so an empty result means success.
    return !FileSystem::atomicReplace(m_filePath, content).has_value();
}
