/*
 * Reads the model catalog and hands out its entries only if the whole document holds up. Decoding
 * has two stages: first the shape, meaning keys, types and known model ids, then the rules on
 * schema, completeness and the values of each entry. The stage decides the error type, so a caller
 * can tell a malformed document from a readable one that breaks a rule. The checked strings later
 * become folder names and an archive key, which is why their characters are restricted.
 */
#include "ai/models/AIModelResource.h"

#include "ai/models/AIModelError.h"
#include "model/errors/FileSystemError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <limits>

namespace {

// A key whose value is null counts as present here and is refused by the type check of the caller.
QJsonValue requiredValue(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        throw AIModelCatalogDecodingError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
    return value;
}

QString requiredString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = requiredValue(object, key);
    if (!value.isString())
        throw AIModelCatalogDecodingError(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
    return value.toString();
}

// A JSON integer within 64 bits: 1.5, "1" and 1e20 are refused. Qt keeps a
// number that fits in 64 bits as an integer and anything else as a double;
// a double is accepted only when it names a 64-bit integer exactly.
int64_t requiredInteger(const QJsonObject &object, const char *key)
{
    const QJsonValue value = requiredValue(object, key);
    // True for integers as well, since JSON has one number type. toInteger() returns its default
    // for a number that is no 64-bit integer, so two different defaults expose the failure: 42
    // gives 42 twice, while 1.5 gives the lowest and the highest value. A single default could not
    // be told from a real value equal to it.
    if (value.isDouble()) {
        const qint64 low = value.toInteger(std::numeric_limits<qint64>::min());
        const qint64 high = value.toInteger(std::numeric_limits<qint64>::max());
        if (low == high)
            return low;
    }
    throw AIModelCatalogDecodingError(QStringLiteral("\"%1\" is not a 64-bit integer").arg(QLatin1String(key)));
}

// The pattern is anchored at both ends; without that, a hash of 65 digits would pass because 64 of
// them match.
bool matchesWhole(const char *pattern, const QString &text)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
    return expression.match(text).hasMatch();
}

// Neither the version nor the package name can contain a slash, so each stays one path component
// when the installer joins it to a folder. The version allows no dot either: "1_0" passes and
// "1.0" does not. The object key must agree with the id, version and hash, so it carries no
// information of its own.
bool followsRules(const AIModelResource &entry)
{
    return matchesWhole("[a-f0-9]{64}", entry.sha256) && matchesWhole("[A-Za-z0-9_-]+", entry.version)
        && matchesWhole("[A-Za-z0-9_.-]+\\.mlpackage", entry.packageName)
        && entry.objectKey == entry.expectedObjectKey() && entry.bytes >= 1 && entry.unpackedBytes >= 1;
}

} // namespace

// Checks keys, types and the id but not the rules: a size of -5 is accepted here and refused later
// by decodeCatalog().
AIModelResource AIModelResource::fromJson(const QJsonObject &object)
{
    AIModelResource entry;
    const QString id = requiredString(object, "id");
    const std::optional<LocalAIModel> model = LocalAIModel::fromRawValue(id);
    if (!model)
        throw AIModelCatalogDecodingError(QStringLiteral("unknown model \"%1\"").arg(id));
    entry.id = *model;
    entry.version = requiredString(object, "version");
    entry.objectKey = requiredString(object, "objectKey");
    entry.packageName = requiredString(object, "packageName");
    entry.bytes = requiredInteger(object, "bytes");
    entry.unpackedBytes = requiredInteger(object, "unpackedBytes");
    entry.sha256 = requiredString(object, "sha256");
    return entry;
}

QJsonObject AIModelResource::toJson() const
{
    // The casts matter where int64_t is not the same type as qint64, as on 64-bit Linux, where it
    // is long: they select the 64-bit integer constructor of QJsonValue.
    return QJsonObject{{"id", id.rawValue()},
                       {"version", version},
                       {"objectKey", objectKey},
                       {"packageName", packageName},
                       {"bytes", qint64(bytes)},
                       {"unpackedBytes", qint64(unpackedBytes)},
                       {"sha256", sha256}};
}

QString AIModelResource::expectedObjectKey() const
{
    return QStringLiteral("models/") + id.rawValue() + u'/' + version + u'/' + sha256 + QStringLiteral(".zip");
}

QString AIModelResource::versionFolderName() const
{
    return version + u'-' + sha256.left(16);
}

// Returns the entries in document order. One bad entry rejects the whole document, so callers do
// not see a partial catalog.
QList<AIModelResource> AIModelResource::decodeCatalog(const QByteArray &document)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        throw AIModelCatalogDecodingError(parseError.errorString());
    const QJsonObject root = json.object();
    const int64_t schemaVersion = requiredInteger(root, "schemaVersion");
    const QJsonValue models = requiredValue(root, "models");
    if (!models.isArray())
        throw AIModelCatalogDecodingError(QStringLiteral("\"models\" is not an array"));
    QList<AIModelResource> entries;
    for (const QJsonValue &value : models.toArray()) {
        if (!value.isObject())
            throw AIModelCatalogDecodingError(QStringLiteral("a model is not an object"));
        entries.append(fromJson(value.toObject()));
    }

    // Tested after the entries were decoded, so a document with another schema version and a
    // mistyped field is reported as a decoding error.
    if (schemaVersion != 1)
        throw AIModelError::unavailable();
    QSet<LocalAIModel> ids;
    for (const AIModelResource &entry : entries)
        ids.insert(entry.id);
    const QList<LocalAIModel> all = LocalAIModel::allCases();
    // The set shows that no model is missing, and the count that none is listed twice. If the
    // models were A and B, the entries A, B, A would give the right set but three entries instead
    // of two.
    if (ids != QSet<LocalAIModel>(all.begin(), all.end()) || entries.size() != all.size())
        throw AIModelError::unavailable();
    for (const AIModelResource &entry : entries) {
        if (!followsRules(entry))
            throw AIModelError::unavailable();
    }
    return entries;
}

QList<AIModelResource> AIModelResource::loadCatalog(const QString &path)
{
    QFile file(path);
    // A missing file is told apart from an unreadable one before the attempt to open it.
    if (!file.exists())
        throw AIModelError::unavailable();
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(EACCES, path);
    const QByteArray document = file.readAll();
    // readAll() has no error result and may return fewer bytes, so the device's error state is
    // asked before the document is decoded.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(EIO, path);
    return decodeCatalog(document);
}
