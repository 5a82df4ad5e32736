// The desktop entry that lets the file manager start the program, and the
// service actions of launchers and file managers.
#include "app/LaunchOptions.h"
#include "platform/ContentType.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using Groups = QMap<QString, QMap<QString, QString>>;

// The groups of a desktop entry, each a map of its keys.
Groups readEntry(const QString &path)
{
    // A file that cannot be opened gives the same empty map as an empty file. Callers test
    // isEmpty() to skip a menu that was not built, or assert on a group or value they need.
    Groups groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // A header such as "[Desktop Action erase]" sets the group for the keys after it. Keys
        // split at their first equals sign, so a value may hold more of them, and lines without
        // one, such as blanks, are passed over.
        if (line.startsWith(u'[') && line.endsWith(u']'))
            group = line.mid(1, line.size() - 2);
        else if (const qsizetype equals = line.indexOf(u'='); equals > 0)
            groups[group][line.left(equals)] = line.mid(equals + 1);
    }
    return groups;
}

// An Exec line as a launcher runs it (the Desktop Entry Specification): the
// value's escapes, then arguments split at blanks outside double quotes,
// where \", \`, \$ and \\ stand for the character; %F and %U become one
// argument per file, %% a percent sign.
QStringList expandExec(const QString &exec, const QStringList &files)
{
    // The first pass undoes the escapes of the file's string values, before quoting is looked at.
    // Both passes are needed: \\$ in the file becomes \$ here and, inside quotes, a plain $ in the
    // second pass.
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == u'\\' && i + 1 < exec.size()) {
            const QChar next = exec[++i];
            value += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
            // An escape this pass does not know keeps its backslash, put back in front of the
            // character just added, so that \" reaches the second pass whole. A double backslash
            // has become a single one.
            if (next != u's' && next != u'n' && next != u't' && next != u'\\')
                value.insert(value.size() - 1, u'\\');
        } else {
            value += exec[i];
        }
    }
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Tells an empty quoted argument, which counts, from a run of blanks, which gives none. The
    // text alone is empty in both cases.
    bool started = false;
    const auto finish = [&] {
        if (!started)
            return;
        // A file code expands only where it is the whole argument; inside longer text it stays as
        // written. With no files it adds no argument at all.
        if (!inQuotes && (current == "%F" || current == "%U")) {
            for (const QString &file : files)
                arguments << (current == "%U" ? QUrl::fromLocalFile(file).toString() : file);
        } else {
            arguments << QString(current).replace("%%", "%");
        }
        current.clear();
        started = false;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash escapes inside quotes only, and only before these four characters. "\$"
        // gives $, while "\a" keeps both its characters.
        if (inQuotes && c == u'\\' && i + 1 < value.size() && QStringLiteral("\"`$\\").contains(value[i + 1])) {
            current += value[++i];
        } else if (c == u'"') {
            // A quote switches the state without ending the argument, so a"b c"d is the one
            // argument ab cd.
            inQuotes = !inQuotes;
            started = true;
        } else if (c == u' ' && !inQuotes) {
            finish();
        } else {
            current += c;
            started = true;
        }
    }
    // The last argument has no blank after it to end it.
    finish();
    return arguments;
}

QString desktopFile(const QString &name)
{
    return QDir(QStringLiteral(OSTRANI_DESKTOP_FOLDER)).filePath(name);
}

TEST(DesktopEntry, OpensTheImageTypesAndOffersTheBuiltActions)
{
    const Groups groups = readEntry(QStringLiteral(OSTRANI_DESKTOP_ENTRY));
    ASSERT_TRUE(groups.contains("Desktop Entry")) << OSTRANI_DESKTOP_ENTRY;
    const QMap<QString, QString> entry = groups["Desktop Entry"];
    EXPECT_EQ(entry["Name"], "Brevlo");
    EXPECT_EQ(entry["Exec"], "ostrani %F");
    EXPECT_EQ(entry["Icon"], "ostrani");

    // The closing semicolon is asserted first because chopped(1) below would otherwise cut a
    // letter off the last type.
    ASSERT_TRUE(entry["MimeType"].endsWith(u';'));
    const QStringList mimeTypes = entry["MimeType"].chopped(1).split(u';');
    for (const char *expected : {"image/jpeg", "image/png", "image/webp", "image/heic", "image/gif",
                                 "image/svg+xml", "image/vnd.adobe.photoshop", "image/x-canon-cr2"})
        EXPECT_TRUE(mimeTypes.contains(expected)) << expected;
    // Every listed type has to be an image type, not just the expected ones, and a type listed
    // twice fails its count.
    for (const QString &mimeType : mimeTypes) {
        EXPECT_TRUE(ContentType::fromMimeType(mimeType).conforms(ContentType::image)) << qPrintable(mimeType);
        EXPECT_EQ(mimeTypes.count(mimeType), 1) << qPrintable(mimeType);
    }

    // Each action is offered once it does what it says, and in every kind
    // of entry alike.
    const QStringList built = QStringLiteral(OSTRANI_SERVICE_ACTIONS).split(u',');
    EXPECT_EQ(entry["Actions"], built.join(u';') + u';');
    QStringList inDolphin;
    for (const QString &menu : {QStringLiteral("ostrani-services.desktop"), QStringLiteral("ostrani-tools.desktop")}) {
        const Groups service = readEntry(desktopFile(menu));
        // A menu that was not built is skipped. If it should have been there, its actions are
        // absent from inDolphin and the comparison below fails.
        if (!service.isEmpty()) {
            EXPECT_EQ(service["Desktop Entry"]["X-KDE-ServiceTypes"], "KonqPopupMenu/Plugin");
            inDolphin << service["Desktop Entry"]["Actions"].chopped(1).split(u';');
        }
    }
    // The two menus contribute their actions one after the other, so both lists are sorted before
    // they are compared. An action offered by both menus would still show as an extra entry.
    inDolphin.sort();
    QStringList sortedBuilt = built;
    sortedBuilt.sort();
    EXPECT_EQ(inDolphin, sortedBuilt);
    // Checked in both directions: a built action needs its group and its file, and one that is not
    // built must have neither.
    for (const char *action : {"compress", "erase", "cutout", "resize"}) {
        const bool isBuilt = built.contains(QLatin1String(action));
        EXPECT_EQ(groups.contains(QStringLiteral("Desktop Action %1").arg(action)), isBuilt) << action;
        EXPECT_EQ(QFile::exists(desktopFile(QStringLiteral("ostrani-%1.nemo_action").arg(action))), isBuilt) << action;
    }
    // The tools take one image, compressing takes folders too.
    const Groups tools = readEntry(desktopFile("ostrani-tools.desktop"));
    if (!tools.isEmpty()) {
        EXPECT_EQ(tools["Desktop Entry"]["X-KDE-MaxNumberOfUrls"], "1");
        EXPECT_FALSE(tools["Desktop Entry"]["MimeType"].contains("inode/directory"));
    }
    // Read without the guard the tools menu has, so this menu must exist.
    EXPECT_TRUE(readEntry(desktopFile("ostrani-services.desktop"))["Desktop Entry"]["MimeType"].contains(
        "inode/directory"));
}

// Every action's command line, expanded as its launcher does, hands the
// program exactly the selected paths, in order, whatever their names hold.
TEST(DesktopEntry, EveryActionHandsTheSelectionOverAsItIs)
{
    // Each name holds something that quoting or decoding could spoil: a blank, quotes, a dollar
    // sign, a leading dash, a backslash, and a byte that is not valid UTF-8.
    const QStringList names = {"/tmp/with blank.png",     "/tmp/quote\"d'.png",  "/tmp/dollar$(id).png",
                               "/tmp/-leading dash.png", "/tmp/back\\slash.png", QFile::decodeName("/tmp/latin-\xe9.png")};
    const QStringList built = QStringLiteral(OSTRANI_SERVICE_ACTIONS).split(u',');
    struct Source
    {
        QString file;
        QString group;
        QString key;
    };
    QList<Source> sources;
    // Three command lines for each action: the main entry's, the Nemo file's and that of the
    // Dolphin menu it belongs to, which is the services menu for compress and the tools menu for
    // the others.
    for (const QString &action : built) {
        sources.append({QStringLiteral(OSTRANI_DESKTOP_ENTRY), "Desktop Action " + action, "Exec"});
        sources.append({desktopFile("ostrani-" + action + ".nemo_action"), "Nemo Action", "Exec"});
        const bool oneImage = action != "compress";
        sources.append({desktopFile(oneImage ? "ostrani-tools.desktop" : "ostrani-services.desktop"),
                        "Desktop Action " + action, "Exec"});
    }
    for (const Source &source : sources) {
        SCOPED_TRACE((source.file + " " + source.group).toStdString());
        const QString exec = readEntry(source.file)[source.group][source.key];
        // A missing file, group or key all read as an empty string and stop here, with the trace
        // naming the source.
        ASSERT_FALSE(exec.isEmpty());
        const QStringList arguments = expandExec(exec, names);
        ASSERT_FALSE(arguments.isEmpty());
        EXPECT_EQ(arguments.first(), "ostrani");
        // The expanded line goes through the program's own parser, so the entries and the parser
        // are held to the same option names.
        const LaunchOptions options = parseLaunchArguments(arguments);
        EXPECT_EQ(options.files, names);
        EXPECT_TRUE(built.contains(options.serviceAction)) << qPrintable(options.serviceAction);
        EXPECT_TRUE(options.unknownOptions.isEmpty()) << qPrintable(options.unknownOptions.join(' '));
    }
}

} // namespace
