// Writes the desktop entry from its template, with the MIME types of every
// image type the program knows:
//
//     ostrani_desktop_entry_writer TEMPLATE OUTPUT
//
// "@MIME_TYPES@" in the template becomes the list, each type ended by ";".
#include "platform/ContentType.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ostrani_desktop_entry_writer TEMPLATE OUTPUT\n");
        return 2;
    }
    QFile input(QFile::decodeName(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ostrani_desktop_entry_writer: %s: %s\n", argv[1], qPrintable(input.errorString()));
        return 1;
    }
    QString text = QString::fromUtf8(input.readAll());

    QStringList mimeTypes;
    for (const ContentType &type : ContentType::imageTypes()) {
        const QString mimeType = type.preferredMimeType();
        if (!mimeType.isEmpty() && !mimeTypes.contains(mimeType))
            mimeTypes << mimeType;
    }
    text.replace(QStringLiteral("@MIME_TYPES@"), mimeTypes.join(u';') + u';');

    QFile output(QFile::decodeName(argv[2]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "ostrani_desktop_entry_writer: %s: %s\n", argv[2], qPrintable(output.errorString()));
        return 1;
    }
    return 0;
}
