#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A uniform content-type identifier ("public.jpeg", "org.webmproject.webp", ...)
// with the conformance, file-name extensions and MIME type the program knows
// for it. The table covers every type the program reads, writes or tests for;
// a type outside it is "unknown": it conforms to nothing but itself.
class ContentType
{
public:
    ContentType() = default;

    // The known type with this identifier, or an unknown type that keeps the
    // identifier (isKnown() false).
    static ContentType fromIdentifier(const QString &identifier);
    // The known type whose extensions include `extension` (without the dot,
    // any case); an invalid type when none does.
    static ContentType fromFilenameExtension(const QString &extension);
    // The type inferred from the extension of a file name or path.
    static ContentType fromFileName(const QString &fileName);
    // The type the MIME type names, or an invalid type.
    static ContentType fromMimeType(const QString &mimeType);

    // The types the program's encoders write, in menu order.
    static std::vector<ContentType> writableTypes();
    // Every known type that conforms to public.image.
    static std::vector<ContentType> imageTypes();

    bool isValid() const { return !m_identifier.isEmpty(); }
    bool isKnown() const { return m_known; }
    const QString &identifier() const { return m_identifier; }
    QString preferredFilenameExtension() const;
    QStringList filenameExtensions() const;
    QString preferredMimeType() const;
    // The identifiers this type conforms to directly.
    QStringList parents() const;

    // True when this type is `other` or conforms to it through its parents.
    bool conforms(const ContentType &other) const;
    bool conforms(const QString &identifier) const;
    // Writable by the program's encoders (JPEG, PNG, HEIC, TIFF, WebP).
    bool isWritable() const;

    bool operator==(const ContentType &other) const { return m_identifier == other.m_identifier; }

    static constexpr const char *image = "public.image";
    static constexpr const char *data = "public.data";
    static constexpr const char *folder = "public.folder";
    static constexpr const char *jpeg = "public.jpeg";
    static constexpr const char *png = "public.png";
    static constexpr const char *heic = "public.heic";
    static constexpr const char *heif = "public.heif";
    static constexpr const char *tiff = "public.tiff";
    static constexpr const char *webp = "org.webmproject.webp";
    static constexpr const char *gif = "com.compuserve.gif";
    static constexpr const char *bmp = "com.microsoft.bmp";
    static constexpr const char *svg = "public.svg-image";
    static constexpr const char *photoshop = "com.adobe.photoshop-image";
    static constexpr const char *cameraRaw = "public.camera-raw-image";

private:
    explicit ContentType(QString identifier, bool known)
        : m_identifier(std::move(identifier)), m_known(known) {}

    QString m_identifier;
    bool m_known = false;
};
