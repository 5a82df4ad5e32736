// Writes the files that put the program into a desktop: its desktop entry,
// from its template, with the MIME types of every image type the program
// knows, and the service actions that are built, each offered by the
// desktop entry, a Dolphin service menu and a Nemo action:
//
//     ostrani_desktop_entry_writer TEMPLATE OUTPUT_FOLDER ACTION...
//
// "@MIME_TYPES@" in the template becomes the list, each type ended by ";",
// and "@ACTIONS@" the desktop entry's actions. Every action runs
// "ostrani --service=ACTION -- %F": the selection as separate arguments,
// never a shell line.
#include "platform/ContentType.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

struct ServiceAction
{
    const char *name;
    const char *title;
    // The tools take one image; compressing takes images and folders.
    bool oneImage;
};

constexpr ServiceAction serviceActions[] = {
    {"compress", "Compress Images", false},
    {"erase", "Erase Objects", true},
    {"cutout", "Remove Background", true},
    {"resize", "Resize Image", true},
};

const QString programName = QStringLiteral("Brevlo");

QString execLine(const char *action)
{
    return QStringLiteral("ostrani --service=%1 -- %F").arg(QLatin1String(action));
}

bool write(const QString &path, const QString &text)
{
    QFile output(path);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "ostrani_desktop_entry_writer: %s: %s\n", qPrintable(path),
                     qPrintable(output.errorString()));
        return false;
    }
    return true;
}

// A Dolphin service menu for `actions`, which share its conditions.
QString dolphinMenu(const QList<const ServiceAction *> &actions, const QString &mimeTypes, bool oneImage)
{
    QStringList names;
    for (const ServiceAction *action : actions)
        names << QLatin1String(action->name);
    QString text = QStringLiteral("[Desktop Entry]\nType=Service\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n");
    text += QStringLiteral("MimeType=%1\n").arg(oneImage ? mimeTypes : mimeTypes + QStringLiteral("inode/directory;"));
    if (oneImage)
        text += QStringLiteral("X-KDE-MaxNumberOfUrls=1\n");
    text += QStringLiteral("Actions=%1;\n").arg(names.join(u';'));
    for (const ServiceAction *action : actions) {
        text += QStringLiteral("\n[Desktop Action %1]\nName=%2 with %3\nIcon=ostrani\nExec=%4\n")
                    .arg(QLatin1String(action->name), QLatin1String(action->title), programName,
                         execLine(action->name));
    }
    return text;
}

QString nemoAction(const ServiceAction &action, const QString &mimeTypes)
{
    return QStringLiteral("[Nemo Action]\nName=%1 with %2\nComment=%1 with %2\nExec=%3\nIcon-Name=ostrani\n"
                          "Selection=%4\nMimetypes=%5\n")
        .arg(QLatin1String(action.title), programName, execLine(action.name),
             action.oneImage ? QStringLiteral("s") : QStringLiteral("notnone"),
             action.oneImage ? mimeTypes : mimeTypes + QStringLiteral("inode/directory;"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ostrani_desktop_entry_writer TEMPLATE OUTPUT_FOLDER ACTION...\n");
        return 2;
    }
    QList<const ServiceAction *> built;
    for (int i = 3; i < argc; ++i) {
        const ServiceAction *found = nullptr;
        for (const ServiceAction &action : serviceActions) {
            if (qstrcmp(action.name, argv[i]) == 0)
                found = &action;
        }
        if (!found) {
            std::fprintf(stderr, "ostrani_desktop_entry_writer: unknown action %s\n", argv[i]);
            return 2;
        }
        built << found;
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
    const QString mimeList = mimeTypes.join(u';') + u';';
    text.replace(QStringLiteral("@MIME_TYPES@"), mimeList);

    QString actions;
    if (!built.isEmpty()) {
        QStringList names;
        for (const ServiceAction *action : built)
            names << QLatin1String(action->name);
        actions = QStringLiteral("Actions=%1;\n").arg(names.join(u';'));
        for (const ServiceAction *action : built) {
            actions += QStringLiteral("\n[Desktop Action %1]\nName=%2\nIcon=ostrani\nExec=%3\n")
                           .arg(QLatin1String(action->name), QLatin1String(action->title), execLine(action->name));
        }
    }
    text.replace(QStringLiteral("@ACTIONS@\n"), actions);

    const QDir folder(QFile::decodeName(argv[2]));
    if (!write(folder.filePath(QStringLiteral("ostrani.desktop")), text))
        return 1;
    QList<const ServiceAction *> compress;
    QList<const ServiceAction *> tools;
    for (const ServiceAction *action : built)
        (action->oneImage ? tools : compress) << action;
    // Dolphin takes the conditions of a whole file: one file for each set.
    const QString services = folder.filePath(QStringLiteral("ostrani-services.desktop"));
    const QString toolMenu = folder.filePath(QStringLiteral("ostrani-tools.desktop"));
    QFile::remove(services);
    QFile::remove(toolMenu);
    if (!compress.isEmpty() && !write(services, dolphinMenu(compress, mimeList, false)))
        return 1;
    if (!tools.isEmpty() && !write(toolMenu, dolphinMenu(tools, mimeList, true)))
        return 1;
    for (const ServiceAction &action : serviceActions) {
        const QString path = folder.filePath(QStringLiteral("ostrani-%1.nemo_action").arg(QLatin1String(action.name)));
        QFile::remove(path);
        if (built.contains(&action) && !write(path, nemoAction(action, mimeList)))
            return 1;
    }
    return 0;
}
