// Writes the tests' small models and a small photo into a folder, for the
// inference benchmarks' smoke runs:
//   upscaler.onnx (×4 nearest, 522 → 2088), fill.onnx (red fill at 256², or
//   at the side given after the folder),
//   detector.onnx (dark subjects at 1024²), photo.png (a dark disc on white).

#include "TestModels.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: write-test-models FOLDER [FILL_SIDE]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const int fillSide = argc == 3 ? std::atoi(argv[2]) : 256;
    if (fillSide < 1 || fillSide > 8192) {
        std::fprintf(stderr, "write-test-models: the fill side lies in 1…8192\n");
        return 2;
    }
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
        && TestModels::write(folder.filePath("fill.onnx"), TestModels::redFill(fillSide, fillSide))
        && TestModels::write(folder.filePath("detector.onnx"), TestModels::darkSubjectDetector())
        && photo.save(folder.filePath("photo.png"));
    if (!written) {
        std::fprintf(stderr, "write-test-models: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
