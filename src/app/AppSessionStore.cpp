/*
 * Turns the list of open windows into one compact JSON record and back, and moves that record in
 * and out of a user-defaults suite. Writing runs from save() through encode() to one object per
 * window and per file. Reading runs the other way through decode(), where the helpers answer none
 * at the first value of the wrong shape and their callers pass that on, so a record is accepted
 * whole or refused whole. Both directions share the key strings below: changing a required one
 * makes records already stored unreadable.
 */
#include "app/AppSessionStore.h"

#include "platform/TestMode.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

const QString versionKey = QStringLiteral("version");
const QString windowsKey = QStringLiteral("windows");
const QString filesKey = QStringLiteral("files");
const QString modeKey = QStringLiteral("mode");
const QString inspectorKey = QStringLiteral("inspector");
const QString thumbnailSizeKey = QStringLiteral("thumbnailSize");
const QString gridScrollOriginKey = QStringLiteral("gridScrollOrigin");
const QString frameKey = QStringLiteral("frame");
const QString urlKey = QStringLiteral("url");
const QString bookmarkKey = QStringLiteral("bookmark");
const QString isActiveKey = QStringLiteral("isActive");
const QString isSelectedKey = QStringLiteral("isSelected");

// Stands in for a thumbnail size that is not finite. The key cannot be left out instead, because
// decodeWindow() requires a number under it and would refuse the record.
constexpr double defaultThumbnailSize = 144;

// JSON has no infinity or NaN, and Qt writes such a number as null. readPair() refuses null inside
// a pair, so one of them would cost the whole record on the next load.
bool finite(std::initializer_list<double> values)
{
    for (double value : values) {
        if (!std::isfinite(value))
            return false;
    }
    return true;
}

QJsonArray pair(double first, double second)
{
    return QJsonArray{first, second};
}

QJsonObject encodeFile(const WorkspaceSnapshot::File &file)
{
    // The fully encoded form leaves no character that the strict parsing in decodeFile() would
    // refuse.
    QJsonObject object{
        {urlKey, file.url.toString(QUrl::FullyEncoded)},
        {isActiveKey, file.isActive},
        {isSelectedKey, file.isSelected},
    };
    // Base64 makes text of the bookmark's bytes, which a JSON string could not hold as they are. A
    // file without a bookmark gets no key at all, and the reader takes that as absent.
    if (file.bookmark)
        object.insert(bookmarkKey, QString::fromLatin1(file.bookmark->toBase64()));
    return object;
}

QJsonObject encodeWindow(const WorkspaceSnapshot &window)
{
    QJsonArray files;
    for (const WorkspaceSnapshot::File &file : window.files)
        files.append(encodeFile(file));
    QJsonObject object{
        {filesKey, files},
        {modeKey, window.mode},
        {inspectorKey, window.inspector},
        {thumbnailSizeKey, std::isfinite(window.thumbnailSize) ? window.thumbnailSize : defaultThumbnailSize},
    };
    if (const std::optional<QPointF> &origin = window.gridScrollOrigin; origin && finite({origin->x(), origin->y()}))
        object.insert(gridScrollOriginKey, pair(origin->x(), origin->y()));
    if (const std::optional<QRectF> &frame = window.frame;
        frame && finite({frame->x(), frame->y(), frame->width(), frame->height()})) {
        // Position and size are two nested pairs: a frame at (10, 20) that is 800 wide and 600
        // high becomes [[10,20],[800,600]].
        object.insert(frameKey, QJsonArray{pair(frame->x(), frame->y()), pair(frame->width(), frame->height())});
    }
    return object;
}

// Strict readers: each answers none for a missing key or a value of the
// wrong JSON type. Optional readers also answer "absent" for null.
struct Reader
{
    // Only a reference is held, so the object must outlive the reader. The decoders keep it in a
    // named local for that reason.
    const QJsonObject &object;
    // Once set, the flag stays set. A decoder can therefore read all its fields in a row and test
    // it once, as long as it does so before it uses what it read.
    bool failed = false;

    QJsonValue required(const QString &key, QJsonValue::Type type)
    {
        // A missing key gives an undefined value, whose type differs from the type asked for, so
        // it fails like a wrong type does. The value returned then converts to an empty or false
        // default.
        const QJsonValue value = object.value(key);
        if (value.type() != type)
            failed = true;
        return value;
    }
    // Absent (null or missing) is fine; any other type but `type` fails.
    std::optional<QJsonValue> optional(const QString &key, QJsonValue::Type type)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (value.type() != type) {
            failed = true;
            return std::nullopt;
        }
        return value;
    }
};

// A value that is not an array converts to an empty one and is caught by the size test. Longer
// arrays are refused too: [1,2] is read, [1] and [1,2,3] are not.
std::optional<QPointF> readPair(const QJsonValue &value)
{
    const QJsonArray array = value.toArray();
    if (array.size() != 2 || !array[0].isDouble() || !array[1].isDouble())
        return std::nullopt;
    return QPointF(array[0].toDouble(), array[1].toDouble());
}

std::optional<WorkspaceSnapshot::File> decodeFile(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader reader{object};
    WorkspaceSnapshot::File file;
    const QString urlText = reader.required(urlKey, QJsonValue::String).toString();
    file.isActive = reader.required(isActiveKey, QJsonValue::Bool).toBool();
    file.isSelected = reader.required(isSelectedKey, QJsonValue::Bool).toBool();
    const std::optional<QJsonValue> bookmark = reader.optional(bookmarkKey, QJsonValue::String);
    if (reader.failed)
        return std::nullopt;
    // Strict parsing refuses malformed text, where the tolerant mode would repair it into a
    // possibly different address.
    file.url = QUrl(urlText, QUrl::StrictMode);
    if (urlText.isEmpty() || !file.url.isValid())
        return std::nullopt;
    // Without the abort option, characters outside the Base64 alphabet would be skipped and a
    // damaged bookmark would come back as different bytes.
    if (bookmark) {
        auto bytes = QByteArray::fromBase64Encoding(bookmark->toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return std::nullopt;
        file.bookmark = *bytes;
    }
    return file;
}

std::optional<WorkspaceSnapshot> decodeWindow(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader reader{object};
    WorkspaceSnapshot window;
    const QJsonArray files = reader.required(filesKey, QJsonValue::Array).toArray();
    window.mode = reader.required(modeKey, QJsonValue::String).toString();
    window.inspector = reader.required(inspectorKey, QJsonValue::Bool).toBool();
    window.thumbnailSize = reader.required(thumbnailSizeKey, QJsonValue::Double).toDouble();
    const std::optional<QJsonValue> origin = reader.optional(gridScrollOriginKey, QJsonValue::Array);
    const std::optional<QJsonValue> frame = reader.optional(frameKey, QJsonValue::Array);
    if (reader.failed)
        return std::nullopt;
    // Runs only after the window's own fields have passed. A single refused file refuses the
    // window, and through decode() the record.
    for (const QJsonValue &fileValue : files) {
        std::optional<WorkspaceSnapshot::File> file = decodeFile(fileValue);
        if (!file)
            return std::nullopt;
        window.files.append(*file);
    }
    if (origin) {
        window.gridScrollOrigin = readPair(*origin);
        if (!window.gridScrollOrigin)
            return std::nullopt;
    }
    // Here the outer array is checked for its two parts; readPair() checks the numbers in each.
    if (frame) {
        const QJsonArray parts = frame->toArray();
        if (parts.size() != 2)
            return std::nullopt;
        const std::optional<QPointF> position = readPair(parts[0]);
        const std::optional<QPointF> size = readPair(parts[1]);
        if (!position || !size)
            return std::nullopt;
        window.frame = QRectF(*position, QSizeF(size->x(), size->y()));
    }
    return window;
}

} // namespace

AppSessionStore::AppSessionStore(UserDefaults *defaults)
    : m_defaults(defaults)
{
    // The test compares addresses, so a suite of the caller's own is still read and written in
    // test mode. The null pointer set here is what load() and save() look for.
    if (defaults == &UserDefaults::standard() && TestMode::isActive())
        m_defaults = nullptr;
}

QList<WorkspaceSnapshot> AppSessionStore::load() const
{
    if (!m_defaults)
        return {};
    const QByteArray record = m_defaults->dataValue(key());
    if (record.isEmpty())
        return {};
    // A refused record looks the same to the caller as no record: an empty list.
    return decode(record).value_or(QList<WorkspaceSnapshot>());
}

bool AppSessionStore::save(const QList<WorkspaceSnapshot> &windows) const
{
    if (!m_defaults)
        return false;
    return m_defaults->setData(key(), encode(windows));
}

QByteArray AppSessionStore::encode(const QList<WorkspaceSnapshot> &windows)
{
    QJsonArray array;
    for (const WorkspaceSnapshot &window : windows)
        array.append(encodeWindow(window));
    const QJsonObject record{{versionKey, version}, {windowsKey, array}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

std::optional<QList<WorkspaceSnapshot>> AppSessionStore::decode(const QByteArray &record)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(record, &error);
    // Valid JSON with another root, such as a bare array, is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    Reader reader{root};
    const QJsonValue versionValue = reader.required(versionKey, QJsonValue::Double);
    const QJsonArray windowValues = reader.required(windowsKey, QJsonValue::Array).toArray();
    // The numbers are compared as doubles without rounding: a stored 1 or 1.0 passes, 2 or 1.5
    // refuses the record.
    if (reader.failed || versionValue.toDouble() != version)
        return std::nullopt;
    QList<WorkspaceSnapshot> windows;
    for (const QJsonValue &value : windowValues) {
        std::optional<WorkspaceSnapshot> window = decodeWindow(value);
        if (!window)
            return std::nullopt;
        windows.append(*window);
    }
    return windows;
}
