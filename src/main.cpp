#include "app/Application.h"
#include "platform/Vips.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ostrani %s\n", OSTRANI_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrani"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTRANI_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("ostrani"));
    if (!Vips::start(argv[0])) {
        std::fprintf(stderr, "ostrani: cannot start the image library\n");
        return 1;
    }

    Application application(app);
    application.start();
    return app.exec();
}
