#pragma once

#include "model/errors/LocalizedError.h"

#include <QHashFunctions>
#include <QString>

// The failures of opening and decoding files. A value: throw it, compare it.
class OpenImageError : public LocalizedError
{
public:
    enum class Kind { cannotDecode, noReadableImages, noSelection, localFilesOnly, tooLarge, missing };

    // `name` is the file's or folder's last path component.
    static OpenImageError cannotDecode(const QString &name);
    static OpenImageError noReadableImages(const QString &name);
    static OpenImageError noSelection();
    static OpenImageError localFilesOnly();
    static OpenImageError tooLarge();
    // The file was deleted or moved away after it was opened.
    static OpenImageError missing(const QString &name);

    Kind kind() const { return m_kind; }
    // The file or folder name of cannotDecode, noReadableImages and missing;
    // empty otherwise.
    const QString &name() const { return m_name; }

    QString localizedDescription() const override;

    friend bool operator==(const OpenImageError &a, const OpenImageError &b)
    {
        return a.m_kind == b.m_kind && a.m_name == b.m_name;
    }

private:
    OpenImageError(Kind kind, QString name) : m_kind(kind), m_name(std::move(name)) {}

    Kind m_kind;
    QString m_name;
};

// The failure of rendering or flattening an image.
class RenderError : public LocalizedError
{
public:
    enum class Kind { failed };

    static RenderError failed() { return RenderError(); }

    Kind kind() const { return Kind::failed; }
    QString localizedDescription() const override;

    friend bool operator==(const RenderError &, const RenderError &) { return true; }
};
