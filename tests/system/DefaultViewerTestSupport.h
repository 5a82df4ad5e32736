#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

// A private desktop for the default-viewer code: its own XDG configuration
// and data folders (user and system), a desktop name, and a PATH that holds a
// stand-in "ostrani" program so that the program's entry counts as installed.
// Restores the environment when it ends.
class PrivateDesktop
{
public:
    PrivateDesktop()
    {
        for (const char *name : variables)
            m_saved.append(qgetenv(name));
        configHome = root.filePath(QStringLiteral("config"));
        configDir = root.filePath(QStringLiteral("etc-xdg"));
        dataHome = root.filePath(QStringLiteral("data"));
        dataDir = root.filePath(QStringLiteral("usr-share"));
        bin = root.filePath(QStringLiteral("bin"));
        for (const QString &folder : {configHome, configDir, dataHome + QStringLiteral("/applications"),
                                      dataDir + QStringLiteral("/applications"), bin})
            QDir().mkpath(folder);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configDir));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(dataDir));
        qputenv("XDG_CURRENT_DESKTOP", "");
        qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
        // The MIME database stays visible, for its aliases.
        QFile::link(QStringLiteral("/usr/share/mime"), dataDir + QStringLiteral("/mime"));
        writeFile(bin + QStringLiteral("/ostrani"), "#!/bin/sh\n");
        QFile::setPermissions(bin + QStringLiteral("/ostrani"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ~PrivateDesktop()
    {
        for (int i = 0; i < int(std::size(variables)); ++i)
            qputenv(variables[i], m_saved[i]);
    }

    // Installs a desktop entry `id` in the user's data folder.
    void install(const QString &id, const QByteArray &program = "ostrani")
    {
        writeFile(dataHome + QStringLiteral("/applications/") + id,
                  "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=" + program + " %F\nTryExec=" +
                      program + "\nMimeType=image/jpeg;image/png;image/gif;\n");
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    static QByteArray defaults(const QByteArray &entries) { return "[Default Applications]\n" + entries; }

    // What `gio mime TYPE` names as the default on this desktop; none for
    // no default, an empty text when gio is missing.
    static std::optional<QString> gioDefault(const QString &mimeType)
    {
        QProcess gio;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        gio.setProcessEnvironment(environment);
        gio.start(QStringLiteral("gio"), {QStringLiteral("mime"), mimeType});
        if (!gio.waitForFinished(20000))
            return QString();
        const QString output = QString::fromUtf8(gio.readAllStandardOutput());
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Default application for .*: (\\S+)$"),
                               QRegularExpression::MultilineOption)
                .match(output);
        if (match.hasMatch())
            return match.captured(1);
        return std::nullopt;
    }

    QTemporaryDir root;
    QString configHome;
    QString configDir;
    QString dataHome;
    QString dataDir;
    QString bin;

private:
    static constexpr const char *variables[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME",
                                                "XDG_DATA_DIRS",   "XDG_CURRENT_DESKTOP", "PATH"};
    QList<QByteArray> m_saved;
};
