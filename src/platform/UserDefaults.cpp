#include "platform/UserDefaults.h"

#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cmath>

namespace {

constexpr qint64 maximumFileBytes = 64 * 1024 * 1024;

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
    m_values = {};
    const FileResult<QByteArray> content = FileSystem::readRegularFile(m_filePath, maximumFileBytes);
    if (!content)
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*content, &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        m_values = document.object();
}

bool UserDefaults::contains(const QString &key) const
{
    return m_values.contains(key);
}

QJsonValue UserDefaults::value(const QString &key) const
{
    return m_values.value(key);
}

bool UserDefaults::boolValue(const QString &key, bool defaultValue) const
{
    const QJsonValue stored = m_values.value(key);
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
    auto decoded = QByteArray::fromBase64Encoding(encoded.toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : defaultValue;
}

bool UserDefaults::set(const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        return remove(key);
    m_values.insert(key, value);
    const bool written = write();
    Q_EMIT changed(key);
    return written;
}

bool UserDefaults::set(const QString &key, const QStringList &value)
{
    return set(key, QJsonValue(QJsonArray::fromStringList(value)));
}

bool UserDefaults::setData(const QString &key, const QByteArray &value)
{
    return set(key, QJsonObject{{QStringLiteral("data"), QString::fromLatin1(value.toBase64())}});
}

bool UserDefaults::remove(const QString &key)
{
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    const bool written = write();
    Q_EMIT changed(key);
    return written;
}

void UserDefaults::clear()
{
    m_values = {};
    QFile::remove(m_filePath);
}

bool UserDefaults::write()
{
    if (!QDir().mkpath(QFileInfo(m_filePath).absolutePath()))
        return false;
    const QByteArray content = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    return !FileSystem::atomicReplace(m_filePath, content).has_value();
}
