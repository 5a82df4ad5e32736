// Starts one child the way the program starts its helpers and prints the
// child's process id, then waits to be killed:
//     helper-parent service HELPER   a recognition helper that runs on after
//                                    its input ends
//     helper-parent group            a process-group run (sleep 600)

#include "text/GroupProcess.h"
#include "text/TextRecognitionService.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString mode = application.arguments().value(1);
    const auto announce = [](qint64 child) {
        std::printf("%lld\n", static_cast<long long>(child));
        std::fflush(stdout);
    };
    if (mode == QLatin1String("service")) {
        qputenv("OSTRANI_FAKE_OCR_MODE", "stubborn");
        TextRecognitionService::Options options;
        options.program = application.arguments().value(2);
        options.languages = {QStringLiteral("en-US")};
        auto *service = new TextRecognitionService(options, &application);
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QFuture<RecognizedText> pending = service->recognize(image);
        auto *poll = new QTimer(&application);
        QObject::connect(poll, &QTimer::timeout, &application, [service, poll, announce] {
            // Once the helper is up and has its request.
            if (service->requestsSent() > 0) {
                announce(service->helperProcessId());
                poll->stop();
            }
        });
        poll->start(5);
        return application.exec();
    }
    if (mode == QLatin1String("group")) {
        QCoro::Task<QByteArray> run = runInProcessGroup(
            QStringLiteral("/bin/sleep"), {QStringLiteral("600")}, {}, std::chrono::minutes(10), {},
            [] { return std::make_exception_ptr(std::runtime_error("failed")); }, {}, announce);
        return application.exec();
    }
    return 2;
}
