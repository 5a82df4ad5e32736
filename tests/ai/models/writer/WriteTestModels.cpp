// Writes the tests' small models and a small photo into a folder, for the
// inference benchmarks' smoke runs:
//   upscaler.onnx (×4 nearest, 522 → 2088), fill.onnx (red fill at 256²),
//   detector.onnx (dark subjects at 1024²), photo.png (a dark disc on white).

#include "TestModels.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write-test-models FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QImage photo(120, 90, QImage::Format_RGB32);
    photo.fill(Qt::white);
    {
        QPainter painter(&photo);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(20, 20, 30));
        painter.drawEllipse(QPoint(60, 45), 30, 30);
    }
    const bool written = QDir().mkpath(folder.path())
        && TestModels::write(folder.filePath("upscaler.onnx"), TestModels::nearestUpscaler())
        && TestModels::write(folder.filePath("fill.onnx"), TestModels::redFill(256, 256))
        && TestModels::write(folder.filePath("detector.onnx"), TestModels::darkSubjectDetector())
        && photo.save(folder.filePath("photo.png"));
    if (!written) {
        std::fprintf(stderr, "write-test-models: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
