// libFuzzer target: probing a file's header (type, count, size, metadata,
// animation timing) and composing animated PNG frames, on arbitrary bytes
// written to a temporary file. The first byte picks the file-name extension,
// so that extension-driven paths (camera raw) are reached too.

#include "platform/ApngDecoder.h"
#include "platform/ImageSource.h"
#include "platform/Vips.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    static int argc = 1;
    static char name[] = "probe_fuzzer";
    static char *argv[] = {name, nullptr};
    static const bool started = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
        return Vips::start("probe_fuzzer");
    }();
    if (!started)
        return 0;

    static const char *const extensions[] = {"png", "gif", "webp", "jpg", "tif", "nef", "dng", "heic"};
    const QString path = QDir::temp().filePath(QStringLiteral("probe-fuzz-%1.%2")
                                                   .arg(QCoreApplication::applicationPid())
                                                   .arg(QLatin1String(extensions[data[0] % 8])));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    }
    if (const auto source = ImageSource::open(path)) {
        const ImageHeader &header = source->header();
        const int count = header.imageCount;
        source->pixelSize(count - 1);
        const qint64 width = header.storedSize.width();
        const qint64 height = header.storedSize.height();
        // Decode small images only: the guard against large work is tested elsewhere.
        if (width * height <= 1 << 20 && count <= 64) {
            source->thumbnail(0, 32);
            source->thumbnail(count - 1, 32);
        }
    }
    const auto apng = ApngDecoder::parse(data + 1, size - 1);
    if (apng && qint64(apng->canvasSize().width()) * apng->canvasSize().height() <= 1 << 20) {
        for (int index = 0; index < std::min(apng->frameCount(), 8); ++index)
            apng->frame(index, 1 << 20);
    }
    return 0;
}
