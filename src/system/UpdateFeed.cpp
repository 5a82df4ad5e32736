/*
 * Turns the bytes of an update feed into a list of releases and picks the one to offer. The engine
 * calls verifySignature first, then parse, then newestUpdate, and uses the two address rules
 * before it fetches or shows anything. Parsing is strict: one bad item throws UpdateError and the
 * whole feed is refused, so no partial list comes out. The functions keep no state between calls
 * apart from constant patterns and key names.
 */
#include "system/UpdateFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <sodium.h>

#include <cmath>

namespace {

[[noreturn]] void refuse(const char *why)
{
    throw UpdateError(std::string("update feed refused: ") + why);
}

// Takes one to four groups of one to nine digits: "1.2.3" passes, "v1.2" and "1.2.3.4.5" do not.
// Nine digits fit easily into the integers that compareVersions uses.
bool isNumericVersion(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return pattern.match(version).hasMatch();
}

// A missing key, a value of another type and an empty string are all refused alike, with the key's
// name as the reason.
QString requiredString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty())
        refuse(key);
    return value.toString();
}

UpdateItem parseItem(const QJsonValue &value)
{
    if (!value.isObject())
        refuse("an item is not an object");
    const QJsonObject object = value.toObject();
    static const QSet<QString> known = {QStringLiteral("version"), QStringLiteral("build"), QStringLiteral("url"),
                                        QStringLiteral("length"),  QStringLiteral("sha256"),
                                        QStringLiteral("informationURL")};
    // A misspelt optional key is thereby refused instead of being silently ignored.
    for (const QString &key : object.keys())
        if (!known.contains(key))
            refuse("an item has an unknown key");

    UpdateItem item;
    item.displayVersion = requiredString(object, "version");
    if (!isNumericVersion(item.displayVersion))
        refuse("a version is not numeric");
    item.build = requiredString(object, "build");
    item.archiveURL = QUrl(requiredString(object, "url"), QUrl::StrictMode);
    if (!item.archiveURL.isValid() || item.archiveURL.isRelative())
        refuse("an archive address is not valid");
    const QJsonValue length = object.value(QLatin1String("length"));
    // Anything but a number becomes -1. JSON numbers are read as doubles, which hold every whole
    // number exactly up to 2^53, the upper bound here. A length of 1.5 is refused because its
    // floor is 1.
    const double bytes = length.toDouble(-1);
    if (!length.isDouble() || bytes < 1 || bytes > 9007199254740992.0 || std::floor(bytes) != bytes)
        refuse("an archive length is not a positive whole number");
    item.archiveLength = qint64(bytes);
    const QString digest = requiredString(object, "sha256");
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex.match(digest).hasMatch())
        refuse("a SHA-256 is not 64 hexadecimal digits");
    // 64 digits become the 32 raw bytes of a SHA-256 digest.
    item.archiveSHA256 = QByteArray::fromHex(digest.toLatin1());
    if (object.contains(QLatin1String("informationURL"))) {
        item.informationURL = QUrl(requiredString(object, "informationURL"), QUrl::StrictMode);
        if (!item.informationURL.isValid())
            refuse("an information address is not valid");
    }
    return item;
}

} // namespace

bool UpdateFeed::verifySignature(const QByteArray &feed, const QByteArray &signature, const QByteArray &publicKey)
{
    // The libsodium call takes no lengths for the signature and the key and reads fixed sizes, so
    // both must be checked first.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // Returns 1 when the library is already initialised, so repeated calls are fine and only a
    // negative result is a failure.
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(feed.constData()),
                                       static_cast<unsigned long long>(feed.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
           == 0;
}

QList<UpdateItem> UpdateFeed::parse(const QByteArray &feed)
{
    if (feed.size() > maximumSize)
        refuse("larger than 1 MiB");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(feed, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuse("not a JSON object");
    const QJsonObject root = document.object();
    // Exactly two keys are allowed, so with both present there is no room for an unknown one.
    if (root.size() != 2 || root.value(QLatin1String("format")) != QJsonValue(1)
        || !root.value(QLatin1String("items")).isArray())
        refuse("not format 1");
    QList<UpdateItem> items;
    for (const QJsonValue &value : root.value(QLatin1String("items")).toArray())
        items.append(parseItem(value));
    return items;
}

// Compares number by number, not as text: "1.10" is newer than "1.9" because 10 > 9. Missing
// groups count as 0, so "1.2" equals "1.2.0". A group that is not a number also counts as 0.
int UpdateFeed::compareVersions(const QString &left, const QString &right)
{
    const QStringList a = left.split(u'.');
    const QStringList b = right.split(u'.');
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i].toLongLong() : 0;
        const qint64 y = i < b.size() ? b[i].toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// The order of the feed does not matter: with 1.9 running, the items 1.10, 2.0 and 1.9 give 2.0.
// Of two items with equal versions the first stays, and nothing is returned when none is newer.
std::optional<UpdateItem> UpdateFeed::newestUpdate(const QList<UpdateItem> &items, const QString &runningVersion)
{
    std::optional<UpdateItem> newest;
    for (const UpdateItem &item : items)
        if (compareVersions(item.displayVersion, runningVersion) > 0
            && (!newest || compareVersions(item.displayVersion, newest->displayVersion) > 0))
            newest = item;
    return newest;
}

bool UpdateFeed::isAllowedDownloadURL(const QUrl &url, bool allowsLoopbackHttp)
{
    // Addresses that carry a user name or password are refused, whatever their scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    // Only the literal address matches, so "localhost" is refused even with the option on.
    return allowsLoopbackHttp && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1");
}

// Plain http is accepted here, unlike for downloads. Other schemes, such as file, are not, nor is
// an address without a host.
bool UpdateFeed::isOpenableInformationURL(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}
