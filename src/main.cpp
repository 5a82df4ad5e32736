#include "app/Application.h"
#include "app/LaunchOptions.h"
#include "platform/Vips.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Before the application object, so that --version needs no display.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (parseLaunchArguments(rawArguments).showVersion) {
        std::printf("ostrani %s\n", OSTRANI_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrani"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTRANI_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("ostrani"));
    // Qt has taken out the options it handles itself (-platform, -style, ...).
    LaunchOptions options = parseLaunchArguments(QCoreApplication::arguments());
    for (const QString &name : std::as_const(options.unknownOptions))
        std::fprintf(stderr, "ostrani: ignoring unknown option '%s'\n", qPrintable(name));
    if (!Vips::start(argv[0])) {
        std::fprintf(stderr, "ostrani: cannot start the image library\n");
        return 1;
    }

    Application application(app, std::move(options));
    application.start();
    return app.exec();
}
