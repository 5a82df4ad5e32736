/*
 * Answers which extensions and MIME type a file type has and which broader types it belongs to,
 * all from one fixed table. The factory functions turn an identifier, extension, file name or MIME
 * type into a ContentType; the member functions look its identifier up again through recordFor()
 * and read the row. Two hash indexes, built on first use, point into the table, so its rows must
 * not move afterwards. Broader types are found by following parents from row to row.
 */
#include "platform/ContentType.h"

#include <QFileInfo>
#include <QHash>

namespace {

// One row of the table. Its strings are literals, so the raw pointers stay valid for the life of
// the program.
struct TypeRecord
{
    const char *identifier;
    // Identifiers of the direct parents only. They must not form a cycle, since conforms() follows
    // them recursively without remembering where it has been.
    std::vector<const char *> parents;
    // Written in lower case, because fromFilenameExtension() lowers its input before the lookup
    // and would not find anything else.
    std::vector<const char *> extensions; // first is preferred
    // Empty when the type has none, but never null: fromMimeType() dereferences it without a
    // check.
    const char *mimeType;
};

// Conformance follows the platform's hierarchy for the types we use.
const std::vector<TypeRecord> &typeTable()
{
    // Row order matters where rows share a value, since the first one wins: image/x-olympus-orf
    // stands in both the orf and the ori row, and fromMimeType() answers the orf one.
    static const std::vector<TypeRecord> table = {
        {"public.item", {}, {}, ""},
        {"public.content", {}, {}, ""},
        {"public.data", {"public.item"}, {}, "application/octet-stream"},
        {"public.directory", {"public.item"}, {}, ""},
        {"public.folder", {"public.directory"}, {}, "inode/directory"},
        {"public.image", {"public.data", "public.content"}, {}, ""},
        {"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe", "jfif", "jfi"}, "image/jpeg"},
        {"public.png", {"public.image"}, {"png"}, "image/png"},
        {"public.heif-standard", {"public.image"}, {}, ""},
        {"public.heif", {"public.heif-standard"}, {"heif", "hif"}, "image/heif"},
        {"public.heic", {"public.heif-standard"}, {"heic"}, "image/heic"},
        {"public.avif", {"public.heif-standard"}, {"avif"}, "image/avif"},
        {"public.tiff", {"public.image"}, {"tiff", "tif"}, "image/tiff"},
        {"org.webmproject.webp", {"public.image"}, {"webp"}, "image/webp"},
        {"com.compuserve.gif", {"public.image"}, {"gif"}, "image/gif"},
        {"com.microsoft.bmp", {"public.image"}, {"bmp", "dib"}, "image/bmp"},
        {"com.microsoft.ico", {"public.image"}, {"ico"}, "image/vnd.microsoft.icon"},
        {"public.svg-image", {"public.image", "public.xml"}, {"svg", "svgz"}, "image/svg+xml"},
        {"public.xml", {"public.text"}, {"xml"}, "application/xml"},
        {"public.text", {"public.data", "public.content"}, {"txt"}, "text/plain"},
        {"com.adobe.photoshop-image", {"public.image"}, {"psd"}, "image/vnd.adobe.photoshop"},
        {"public.jpeg-2000", {"public.image"}, {"jp2", "j2k", "jpf", "jpx"}, "image/jp2"},
        {"com.ilm.openexr-image", {"public.image"}, {"exr"}, "image/x-exr"},
        {"public.radiance", {"public.image"}, {"hdr", "pic"}, "image/vnd.radiance"},
        {"public.pbm", {"public.image"}, {"pbm", "pgm", "ppm", "pnm"}, "image/x-portable-anymap"},
        {"com.truevision.tga-image", {"public.image"}, {"tga"}, "image/x-tga"},
        {"public.camera-raw-image", {"public.image"}, {}, ""},
        {"com.adobe.raw-image", {"public.camera-raw-image"}, {"dng"}, "image/x-adobe-dng"},
        {"com.canon.cr2-raw-image", {"public.camera-raw-image"}, {"cr2"}, "image/x-canon-cr2"},
        {"com.canon.cr3-raw-image", {"public.camera-raw-image"}, {"cr3"}, "image/x-canon-cr3"},
        {"com.canon.crw-raw-image", {"public.camera-raw-image"}, {"crw"}, "image/x-canon-crw"},
        {"com.nikon.raw-image", {"public.camera-raw-image"}, {"nef"}, "image/x-nikon-nef"},
        {"com.nikon.nrw-raw-image", {"public.camera-raw-image"}, {"nrw"}, "image/x-nikon-nrw"},
        {"com.sony.arw-raw-image", {"public.camera-raw-image"}, {"arw"}, "image/x-sony-arw"},
        {"com.sony.sr2-raw-image", {"public.camera-raw-image"}, {"sr2"}, "image/x-sony-sr2"},
        {"com.sony.raw-image", {"public.camera-raw-image"}, {"srf"}, "image/x-sony-srf"},
        {"com.fuji.raw-image", {"public.camera-raw-image"}, {"raf"}, "image/x-fuji-raf"},
        {"com.olympus.raw-image", {"public.camera-raw-image"}, {"orf"}, "image/x-olympus-orf"},
        {"com.olympus.or-raw-image", {"public.camera-raw-image"}, {"ori"}, "image/x-olympus-orf"},
        {"com.panasonic.rw2-raw-image", {"public.camera-raw-image"}, {"rw2"}, "image/x-panasonic-rw2"},
        {"com.panasonic.raw-image", {"public.camera-raw-image"}, {"raw"}, "image/x-panasonic-raw"},
        {"com.pentax.raw-image", {"public.camera-raw-image"}, {"pef"}, "image/x-pentax-pef"},
        {"com.samsung.raw-image", {"public.camera-raw-image"}, {"srw"}, "image/x-samsung-srw"},
        {"com.leica.raw-image", {"public.camera-raw-image"}, {"rwl"}, "image/x-leica-rwl"},
        {"com.hasselblad.3fr-raw-image", {"public.camera-raw-image"}, {"3fr"}, "image/x-hasselblad-3fr"},
        {"com.hasselblad.fff-raw-image", {"public.camera-raw-image"}, {"fff"}, "image/x-hasselblad-fff"},
        {"com.phaseone.raw-image", {"public.camera-raw-image"}, {"iiq"}, "image/x-phaseone-iiq"},
        {"com.epson.raw-image", {"public.camera-raw-image"}, {"erf"}, "image/x-epson-erf"},
        {"com.kodak.raw-image", {"public.camera-raw-image"}, {"dcr", "kdc"}, "image/x-kodak-dcr"},
        {"com.konicaminolta.raw-image", {"public.camera-raw-image"}, {"mrw"}, "image/x-minolta-mrw"},
        {"com.mamiya.raw-image", {"public.camera-raw-image"}, {"mef"}, "image/x-mamiya-mef"},
        {"com.sigma.raw-image", {"public.camera-raw-image"}, {"x3f"}, "image/x-sigma-x3f"},
    };
    return table;
}

const QHash<QString, const TypeRecord *> &byIdentifier()
{
    static const QHash<QString, const TypeRecord *> index = [] {
        QHash<QString, const TypeRecord *> map;
        for (const TypeRecord &record : typeTable())
            map.insert(QString::fromLatin1(record.identifier), &record);
        return map;
    }();
    return index;
}

const QHash<QString, const TypeRecord *> &byExtension()
{
    static const QHash<QString, const TypeRecord *> index = [] {
        QHash<QString, const TypeRecord *> map;
        for (const TypeRecord &record : typeTable()) {
            for (const char *extension : record.extensions) {
                const QString key = QString::fromLatin1(extension);
                // An extension listed by several rows stays with the first; a plain insert() would
                // hand it to the last.
                if (!map.contains(key))
                    map.insert(key, &record);
            }
        }
        return map;
    }();
    return index;
}

const TypeRecord *recordFor(const QString &identifier)
{
    // Null for an identifier the table does not list, so callers check before reading the row.
    return byIdentifier().value(identifier, nullptr);
}

} // namespace

ContentType ContentType::fromIdentifier(const QString &identifier)
{
    if (identifier.isEmpty())
        return {};
    // An unlisted identifier still gives a type carrying its text, with the flag false; lookups of
    // its extensions, MIME type and parents then come back empty.
    return ContentType(identifier, recordFor(identifier) != nullptr);
}

ContentType ContentType::fromFilenameExtension(const QString &extension)
{
    const TypeRecord *record = byExtension().value(extension.toLower(), nullptr);
    if (!record)
        return {};
    return ContentType(QString::fromLatin1(record->identifier), true);
}

ContentType ContentType::fromFileName(const QString &fileName)
{
    // The folder part goes first, so that a dot in a folder name is not taken for the extension:
    // "v1.2/readme" gives "readme" and no type.
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // Position 0 is a hidden file such as ".png", -1 means no dot, and a dot at the end leaves
    // nothing after it. "a.b.JPG" passes with "JPG" and becomes public.jpeg.
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return fromFilenameExtension(name.mid(dot + 1));
}

ContentType ContentType::fromMimeType(const QString &mimeType)
{
    const QString wanted = mimeType.toLower();
    for (const TypeRecord &record : typeTable()) {
        // The second test keeps an empty argument from matching the rows without a MIME type, such
        // as public.item. The whole text must match, so a value with parameters after the type
        // finds nothing.
        if (wanted == QLatin1String(record.mimeType) && *record.mimeType)
            return ContentType(QString::fromLatin1(record.identifier), true);
    }
    return {};
}

std::vector<ContentType> ContentType::writableTypes()
{
    return {fromIdentifier(QString::fromLatin1(jpeg)), fromIdentifier(QString::fromLatin1(png)),
            fromIdentifier(QString::fromLatin1(heic)), fromIdentifier(QString::fromLatin1(tiff)),
            fromIdentifier(QString::fromLatin1(webp))};
}

std::vector<ContentType> ContentType::imageTypes()
{
    std::vector<ContentType> types;
    const ContentType imageType = fromIdentifier(QString::fromLatin1(image));
    for (const TypeRecord &record : typeTable()) {
        ContentType type(QString::fromLatin1(record.identifier), true);
        // A type conforms to itself, so the second test is needed to leave the general image type
        // out.
        if (type.conforms(imageType) && !(type == imageType))
            types.push_back(type);
    }
    return types;
}

QString ContentType::preferredFilenameExtension() const
{
    const TypeRecord *record = recordFor(m_identifier);
    // Grouping types such as public.image have a row but no extensions, and front() on an empty
    // list is undefined.
    if (!record || record->extensions.empty())
        return {};
    return QString::fromLatin1(record->extensions.front());
}

QStringList ContentType::filenameExtensions() const
{
    QStringList list;
    if (const TypeRecord *record = recordFor(m_identifier)) {
        for (const char *extension : record->extensions)
            list.append(QString::fromLatin1(extension));
    }
    return list;
}

QString ContentType::preferredMimeType() const
{
    const TypeRecord *record = recordFor(m_identifier);
    // Empty both for an unlisted type and for a listed one without a MIME type.
    return record ? QString::fromLatin1(record->mimeType) : QString();
}

QStringList ContentType::parents() const
{
    QStringList list;
    if (const TypeRecord *record = recordFor(m_identifier)) {
        for (const char *parent : record->parents)
            list.append(QString::fromLatin1(parent));
    }
    return list;
}

// Searches the type itself, then its parents depth first. For public.svg-image against
// public.text, public.image and what lies above it do not match, then public.xml leads to
// public.text and the answer is true.
bool ContentType::conforms(const QString &identifier) const
{
    if (!isValid() || identifier.isEmpty())
        return false;
    // A successful search ends here: the recursion reaches the wanted identifier as the type
    // itself.
    if (m_identifier == identifier)
        return true;
    const TypeRecord *record = recordFor(m_identifier);
    if (!record)
        return false;
    for (const char *parent : record->parents) {
        if (ContentType(QString::fromLatin1(parent), true).conforms(identifier))
            return true;
    }
    return false;
}

bool ContentType::conforms(const ContentType &other) const
{
    return conforms(other.identifier());
}

bool ContentType::isWritable() const
{
    // Compares for equality, not conformance: a type that merely has a writable type as its parent
    // does not count.
    for (const ContentType &type : writableTypes()) {
        if (type == *this)
            return true;
    }
    return false;
}
