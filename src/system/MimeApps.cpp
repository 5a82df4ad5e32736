/*
 * Finds which application is the default for a MIME type and records a new default in the user's
 * own list. For reading, listFiles gives the lists in order of precedence, DefaultsReader::read
 * walks them until the requested types are settled, and isInstalled rejects entries that cannot be
 * started. For writing, setDefault loads one list, passes its bytes through withDefault, which
 * touches no file, and saves the result. Both directions share the same line helpers, whose views
 * point into the caller's buffer, so that buffer must outlive them.
 */
#include "system/MimeApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace MimeApps {

namespace {

const QByteArray defaultsGroup = QByteArrayLiteral("Default Applications");
const QString listName = QStringLiteral("mimeapps.list");

// An unset, empty or relative variable gives the fallback, which must start with a slash because
// it is appended directly to the home path.
QString homeFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // The freedesktop MIME applications standard ignores relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + fallback;
}

// Relative items are dropped one by one, and the fallback applies only when none is left:
// "share:/opt/share" gives just /opt/share.
QStringList folderList(const char *variable, const QStringList &fallback)
{
    QStringList folders;
    for (const QString &folder : qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    return folders.isEmpty() ? fallback : folders;
}

QString configHome() { return homeFolder("XDG_CONFIG_HOME", QStringLiteral("/.config")); }
QString dataHome() { return homeFolder("XDG_DATA_HOME", QStringLiteral("/.local/share")); }

// The user's data folder comes first, which lets its entries mask those of the system folders.
QStringList dataFolders()
{
    QStringList folders{dataHome()};
    folders += folderList("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
    return folders;
}

// One line of a key file without its end and surrounding blanks.
QByteArrayView trimmedLine(QByteArrayView line)
{
    return line.trimmed();
}

// The group named by a header line, or none for any other line.
std::optional<QByteArrayView> groupOf(QByteArrayView line)
{
    // Expects a trimmed line. The size test keeps a lone "[" from matching as both brackets; "[]"
    // is a header with an empty name.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return std::nullopt;
    return line.sliced(1, line.size() - 2);
}

// Splits `line` at its first '=' into a trimmed key and value.
bool splitEntry(QByteArrayView line, QByteArrayView *key, QByteArrayView *value)
{
    const qsizetype equals = line.indexOf('=');
    // Refuses a line without '=' as well as one that starts with it, so the part before '=' has at
    // least one character. Later '=' signs stay in the value.
    if (equals <= 0)
        return false;
    *key = line.first(equals).trimmed();
    *value = line.sliced(equals + 1).trimmed();
    return true;
}

// Calls `visit(line)` for each line of `bytes`, the line including its end.
template<typename Visit>
void forEachLine(const QByteArray &bytes, Visit visit)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        // A last line without a newline ends at the end of the buffer. The pieces visited, joined
        // together, are exactly the input: "a\nb" gives "a\n" and "b". withDefault depends on this
        // to keep other lines unchanged.
        end = end < 0 ? bytes.size() : end + 1;
        visit(QByteArrayView(bytes).sliced(start, end - start));
        start = end;
    }
}

// The program that a desktop entry's Exec line starts: its first word,
// unquoted.
QString execProgram(QByteArrayView exec)
{
    const QString text = QString::fromUtf8(exec).trimmed();
    if (text.startsWith(QLatin1Char('"'))) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), 1);
        // For "/opt/my app/run" in quotes followed by %f, this yields /opt/my app/run. Without a
        // closing quote the result is empty, which programFound reports as not found.
        return close < 0 ? QString() : text.mid(1, close - 1);
    }
    return text.section(QLatin1Char(' '), 0, 0);
}

bool programFound(const QString &program)
{
    if (program.isEmpty())
        return false;
    // An absolute path must be an executable file; any other name is searched for in the PATH
    // folders.
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool entryUsable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Reads at most 1 MiB. tryExec and exec are views into these bytes, so the buffer has to stay
    // alive until the checks after the loop.
    const QByteArray bytes = file.read(1 << 20);
    bool inEntry = false;
    bool hidden = false;
    QByteArrayView tryExec;
    QByteArrayView exec;
    forEachLine(bytes, [&](QByteArrayView raw) {
        const QByteArrayView line = trimmedLine(raw);
        if (const std::optional<QByteArrayView> group = groupOf(line)) {
            // Other groups, such as those for extra actions, can have their own Exec lines; the
            // flag keeps them from replacing the main one.
            inEntry = *group == "Desktop Entry";
            return;
        }
        QByteArrayView key;
        QByteArrayView value;
        if (!inEntry || line.startsWith('#') || !splitEntry(line, &key, &value))
            return;
        if (key == "Hidden")
            hidden = value == "true";
        else if (key == "TryExec")
            tryExec = value;
        else if (key == "Exec")
            exec = value;
    });
    if (hidden)
        return false;
    if (!tryExec.isEmpty() && !programFound(QString::fromUtf8(tryExec)))
        return false;
    // An entry without an Exec line counts as unusable.
    return !exec.isEmpty() && programFound(execProgram(exec));
}

} // namespace

QStringList listFiles()
{
    QStringList desktops;
    for (const QString &name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops.append(name.toLower());
    QStringList folders{configHome()};
    folders += folderList("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
    for (const QString &folder : dataFolders())
        folders.append(folder + QStringLiteral("/applications"));
    QStringList files;
    for (const QString &folder : folders) {
        // With XDG_CURRENT_DESKTOP set to "One:Two", each folder gives one-mimeapps.list,
        // two-mimeapps.list and mimeapps.list, in that order. The files need not exist; read()
        // skips those it cannot open.
        for (const QString &desktop : desktops)
            files.append(folder + QLatin1Char('/') + desktop + QLatin1Char('-') + listName);
        files.append(folder + QLatin1Char('/') + listName);
    }
    return files;
}

bool isInstalled(const QString &desktopId)
{
    // The id is appended to a folder path below, so a slash is refused to keep the lookup directly
    // inside the applications folders.
    if (desktopId.isEmpty() || desktopId.contains(QLatin1Char('/')) || !desktopId.endsWith(QLatin1String(".desktop")))
        return false;
    // The first folder holding the entry decides; a later one is masked.
    for (const QString &folder : dataFolders()) {
        const QString path = folder + QStringLiteral("/applications/") + desktopId;
        // A user's copy with Hidden=true therefore switches off an entry of the same name in
        // /usr/share.
        if (QFileInfo::exists(path))
            return entryUsable(path);
    }
    return false;
}

DefaultsReader::DefaultsReader(const QStringList &mimeTypes)
{
    const QMimeDatabase database;
    for (const QString &type : mimeTypes) {
        const QMimeType mime = database.mimeTypeForName(type);
        // A type the MIME database does not know stands under its own name, so it can still be
        // looked up in the lists.
        const QString canonical = mime.isValid() ? mime.name() : type;
        m_requested.append({type, canonical});
        // Two requested aliases of one type add it only once. read() compares the size of this
        // list with the number of decided types, and a repeat would keep it from stopping early.
        if (!m_types.contains(canonical))
            m_types.append(canonical);
        m_names.insert(type, canonical);
        m_names.insert(canonical, canonical);
        if (mime.isValid()) {
            for (const QString &alias : mime.aliases())
                m_names.insert(alias, canonical);
        }
    }
}

QHash<QString, QString> DefaultsReader::read()
{
    QHash<QString, QString> defaults;
    // Remembers the check per desktop id, since one application is often named for many types and
    // each check reads a file.
    QHash<QString, bool> installed;
    QSet<QString> decided;
    for (const QString &path : listFiles()) {
        if (decided.size() == m_types.size())
            break;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The values collected in entries are views into these bytes, which must live until the
        // entries are worked through.
        const QByteArray bytes = file.readAll();
        // Within one list a later entry for a type wins over an earlier one.
        QHash<QString, QByteArrayView> entries;
        bool inDefaults = false;
        forEachLine(bytes, [&](QByteArrayView raw) {
            const QByteArrayView line = trimmedLine(raw);
            if (const std::optional<QByteArrayView> group = groupOf(line)) {
                inDefaults = *group == defaultsGroup;
                return;
            }
            QByteArrayView key;
            QByteArrayView value;
            if (!inDefaults || line.startsWith('#') || !splitEntry(line, &key, &value))
                return;
            const auto name = m_names.constFind(QString::fromLatin1(key));
            // A type settled by an earlier list is skipped, so later lists cannot override it.
            if (name != m_names.constEnd() && !decided.contains(*name))
                entries.insert(*name, value);
        });
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            for (const QByteArrayView id : QByteArrayView(*entry).toByteArray().split(';')) {
                if (id.isEmpty())
                    continue;
                const QString desktopId = QString::fromUtf8(id);
                auto known = installed.find(desktopId);
                if (known == installed.end())
                    known = installed.insert(desktopId, isInstalled(desktopId));
                // The first installed id wins. If none of a type's ids is installed, the type
                // stays undecided and the next list gets its turn.
                if (*known) {
                    defaults.insert(entry.key(), desktopId);
                    decided.insert(entry.key());
                    break;
                }
            }
        }
    }
    // Translates back to the names the caller used: two requested aliases of one type both receive
    // its default, and types without one are left out.
    QHash<QString, QString> requested;
    for (const auto &[type, canonical] : std::as_const(m_requested)) {
        const auto found = defaults.constFind(canonical);
        if (found != defaults.constEnd())
            requested.insert(type, *found);
    }
    return requested;
}

std::optional<QString> defaultHandler(const QString &mimeType)
{
    DefaultsReader reader({mimeType});
    const QHash<QString, QString> defaults = reader.read();
    if (defaults.isEmpty())
        return std::nullopt;
    // Only one type was requested, so the hash holds at most this one entry.
    return defaults.cbegin().value();
}

// Copies the list line by line, replacing the type's entry where it stands, and adds the entry or
// the whole section only when no line matched. Names are compared literally here, so a line under
// an alias stays as it is.
QByteArray withDefault(const QByteArray &list, const QString &mimeType, const QString &desktopId)
{
    const QByteArray key = mimeType.toUtf8();
    const QByteArray entry = key + '=' + desktopId.toUtf8() + ';';
    QByteArray result;
    result.reserve(list.size() + entry.size() + 32);
    bool inDefaults = false;
    bool replaced = false;
    // Where the entry goes when the section has none: after the section's
    // last non-blank line.
    qsizetype insertAt = -1;
    QByteArray lineEnd = QByteArrayLiteral("\n");
    forEachLine(list, [&](QByteArrayView raw) {
        const QByteArrayView line = trimmedLine(raw);
        if (raw.endsWith("\r\n"))
            lineEnd = QByteArrayLiteral("\r\n");
        if (const std::optional<QByteArrayView> group = groupOf(line)) {
            inDefaults = *group == defaultsGroup;
            result.append(raw);
            // Starts right after the header, so that a section without entries also has a place
            // for the new line.
            if (inDefaults && insertAt < 0)
                insertAt = result.size();
            return;
        }
        QByteArrayView name;
        QByteArrayView value;
        if (inDefaults && !line.startsWith('#') && splitEntry(line, &name, &value) && name == key) {
            // The old line's own ending is put back, including none at the end of the file.
            // Repeated lines for the type are all replaced, so the rule that the later one wins
            // gives the same answer.
            const qsizetype ending = raw.endsWith("\r\n") ? 2 : raw.endsWith('\n') ? 1 : 0;
            result.append(entry);
            result.append(raw.last(ending));
            replaced = true;
            return;
        }
        result.append(raw);
        // In "[Default Applications]\na=b;\n\n[Other]\n" the header ends at 23 and the entry at
        // 28; the blank line does not move the mark, so the new entry goes in at 28, before the
        // blank line.
        if (inDefaults && !line.isEmpty() && insertAt >= 0 && !replaced)
            insertAt = result.size();
    });
    if (replaced)
        return result;
    if (insertAt >= 0) {
        // The section's last line may lack its end at the end of the file.
        QByteArray insertion = entry + lineEnd;
        // After a last line "a=b;" with no newline, the new entry would otherwise run on from it.
        if (insertAt > 0 && result.at(insertAt - 1) != '\n')
            insertion.prepend(lineEnd);
        result.insert(insertAt, insertion);
        return result;
    }
    if (!result.isEmpty() && !result.endsWith('\n'))
        result.append(lineEnd);
    result.append('[' + defaultsGroup + ']' + lineEnd + entry + lineEnd);
    return result;
}

bool setDefault(const QString &mimeType, const QString &desktopId, QString *error)
{
    const QString folder = configHome();
    if (!QFileInfo::exists(folder)) {
        // Only a folder created here gets mode 0700; an existing one keeps its permissions.
        if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
    }
    const QString path = folder + QLatin1Char('/') + listName;
    QByteArray bytes;
    QFile current(path);
    if (current.exists()) {
        // A list that exists but cannot be opened must stop the change: going on with empty bytes
        // would replace the user's other defaults with this single entry. A list that does not
        // exist is simply started from nothing.
        if (!current.open(QIODevice::ReadOnly)) {
            if (error)
                *error = current.errorString();
            return false;
        }
        bytes = current.readAll();
        current.close();
    }
    // The new content goes to a temporary file that takes the list's place on commit, so a failed
    // write leaves the old list intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(withDefault(bytes, mimeType, desktopId)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace MimeApps
