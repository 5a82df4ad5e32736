#include "platform/Vips.h"

#include "platform/SourceFile.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <malloc.h>

namespace Vips {

namespace {

Q_LOGGING_CATEGORY(vipsLog, "ostrani.vips", QtInfoMsg)

// libvips reports what it tolerates in a file (an unknown EXIF resolution
// unit, a truncated scan it can still show) as GLib warnings, which GLib
// prints on the terminal. They describe the file, not a fault of ours: they
// go to our log at debug level. Critical messages and errors keep GLib's own
// handling.
void forwardLibraryMessage(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    const char *kind = "debug";
    if (level & G_LOG_LEVEL_WARNING)
        kind = "warning";
    else if (level & G_LOG_LEVEL_MESSAGE)
        kind = "message";
    else if (level & G_LOG_LEVEL_INFO)
        kind = "info";
    qCDebug(vipsLog).noquote() << QString::fromUtf8(domain ? domain : "") << kind << QString::fromUtf8(message);
}

void routeLibraryMessages()
{
    const auto levels = GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO
                                       | G_LOG_LEVEL_DEBUG);
    g_log_set_handler("VIPS", levels, &forwardLibraryMessage, nullptr);
}

// Kills the computation of an image once a token is cancelled, checked each
// time libvips reports progress on it (after each buffer of rows it writes).
class CancellationWatch
{
public:
    CancellationWatch(const vips::VImage &image, const CancellationToken &token) : m_image(image), m_token(token)
    {
        vips_image_set_progress(m_image.get_image(), TRUE);
        m_handler = g_signal_connect(m_image.get_image(), "eval", G_CALLBACK(&CancellationWatch::onEval), this);
    }
    ~CancellationWatch() { g_signal_handler_disconnect(m_image.get_image(), m_handler); }
    CancellationWatch(const CancellationWatch &) = delete;
    CancellationWatch &operator=(const CancellationWatch &) = delete;

private:
    static void onEval(VipsImage *image, VipsProgress *, void *data)
    {
        if (static_cast<CancellationWatch *>(data)->m_token.isCancelled())
            vips_image_set_kill(image, TRUE);
    }

    vips::VImage m_image;
    CancellationToken m_token;
    gulong m_handler = 0;
};

} // namespace

bool start(const char *programName)
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [&] {
        // Each libvips worker thread allocates from a malloc arena of its
        // own. With glibc's dynamic thresholds, once a large image buffer has
        // been freed, buffers up to 32 MiB come from these arenas and up to
        // 64 MiB of each stays resident after they are freed (malloc_trim
        // does not shrink the top of a thread's arena). Fixed thresholds hand
        // the large buffers back to the system when they are freed.
        constexpr int largeBuffer = 1 << 20;
        mallopt(M_MMAP_THRESHOLD, largeBuffer);
        mallopt(M_TRIM_THRESHOLD, largeBuffer);
        routeLibraryMessages();
        started = VIPS_INIT(programName) == 0;
        // Caches inside libvips would hide our own cache's behaviour and grow
        // without our limits.
        if (started) {
            vips_cache_set_max(0);
            vips_leak_set(FALSE);
        }
    });
    return started;
}

QString takeError()
{
    const QString message = QString::fromUtf8(vips_error_buffer()).trimmed();
    vips_error_clear();
    return message;
}

vips::VSource fileSource(const SourceFile &file, const CancellationToken &token)
{
    struct Reader
    {
        const SourceFile *file;
        CancellationToken token;
        qint64 position = 0;

        static gint64 read(VipsSourceCustom *, void *buffer, gint64 length, Reader *reader)
        {
            if (reader->token.isCancelled() || length < 0)
                return -1;
            const qint64 count = std::min<qint64>(length, reader->file->size() - reader->position);
            if (count <= 0)
                return 0;
            if (!reader->file->readAt(reader->position, buffer, size_t(count)))
                return -1;
            reader->position += count;
            return count;
        }
        static gint64 seek(VipsSourceCustom *, gint64 offset, int whence, Reader *reader)
        {
            const qint64 base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? reader->position
                                : whence == SEEK_END ? reader->file->size()
                                                     : -1;
            if (base < 0 || base + offset < 0)
                return -1;
            reader->position = base + offset;
            return reader->position;
        }
    };
    VipsSourceCustom *custom = vips_source_custom_new();
    auto *reader = new Reader{&file, token};
    // The source owns the reader: it lives as long as the decoded image holds the source.
    g_object_set_data_full(G_OBJECT(custom), "ostrani-reader", reader,
                           [](gpointer data) { delete static_cast<Reader *>(data); });
    g_signal_connect(custom, "read", G_CALLBACK(&Reader::read), reader);
    g_signal_connect(custom, "seek", G_CALLBACK(&Reader::seek), reader);
    return vips::VSource(VIPS_SOURCE(custom), vips::STEAL);
}

Blob copyToBlob(const void *data, size_t length)
{
    return Blob(vips_blob_copy(data, length));
}

QImage toQImage(const vips::VImage &source, const CancellationToken &token)
{
    token.throwIfCancelled();
    try {
        vips::VImage image = source;
        QColorSpace colorSpace = QColorSpace::SRgb;
        if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
            size_t length = 0;
            const void *data = image.get_blob(VIPS_META_ICC_NAME, &length);
            const QColorSpace embedded = QColorSpace::fromIccProfile(
                QByteArray(static_cast<const char *>(data), qsizetype(length)));
            if (embedded.isValid())
                colorSpace = embedded;
        }
        const bool grey = image.interpretation() == VIPS_INTERPRETATION_B_W
                          || image.interpretation() == VIPS_INTERPRETATION_GREY16;
        const VipsInterpretation target = grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
        if (image.interpretation() != target || image.format() != VIPS_FORMAT_UCHAR)
            image = image.colourspace(target);
        if (image.format() != VIPS_FORMAT_UCHAR)
            image = image.cast(VIPS_FORMAT_UCHAR);
        const bool alpha = image.has_alpha();
        if (grey) {
            // Grey (+alpha) widens to RGB(A) so callers see two formats only.
            vips::VImage luminance = image.extract_band(0);
            vips::VImage rgb = luminance.bandjoin(luminance).bandjoin(luminance);
            image = alpha ? rgb.bandjoin(image.extract_band(1)) : rgb;
        } else if (image.bands() > (alpha ? 4 : 3)) {
            image = alpha ? image.extract_band(0, vips::VImage::option()->set("n", 3))
                                .bandjoin(image.extract_band(image.bands() - 1))
                          : image.extract_band(0, vips::VImage::option()->set("n", 3));
        }
        size_t size = 0;
        Memory memory;
        try {
            const CancellationWatch watch(image, token);
            memory.reset(image.write_to_memory(&size));
        } catch (const vips::VError &) {
            // Killed by the watch, or its input refused once cancelled.
            if (token.isCancelled()) {
                vips_error_clear();
                throw CancelledError();
            }
            throw;
        }
        token.throwIfCancelled();
        const int width = image.width();
        const int height = image.height();
        const int bands = image.bands();
        QImage result(width, height, bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        if (result.isNull())
            return {};
        const auto *bytes = static_cast<const uchar *>(memory.get());
        const size_t rowBytes = size_t(width) * size_t(bands);
        for (int y = 0; y < height; ++y)
            memcpy(result.scanLine(y), bytes + rowBytes * size_t(y), rowBytes);
        result.setColorSpace(colorSpace);
        return result;
    } catch (const vips::VError &) {
        vips_error_clear();
        return {};
    }
}

vips::VImage fromQImage(const QImage &source)
{
    const bool alpha = source.hasAlphaChannel();
    QImage image = source;
    if (image.format() != QImage::Format_RGB888 && image.format() != QImage::Format_RGBX8888
        && image.format() != QImage::Format_RGBA8888)
        image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull())
        throw vips::VError("no pixels");
    // libvips reads the bitmap's rows in place, as one band of bytes a row
    // (padding included). The view holds a shared copy of the bitmap until it
    // is freed, so the pixels outlive every image made from it and a later
    // change to `source` detaches from them.
    VipsImage *view = vips_image_new_from_memory(image.constBits(), size_t(image.sizeInBytes()),
                                                 int(image.bytesPerLine()), image.height(), 1, VIPS_FORMAT_UCHAR);
    if (!view)
        throw vips::VError(takeError().toStdString());
    g_object_set_data_full(G_OBJECT(view), "ostrani-pixels", new QImage(image),
                           [](gpointer kept) { delete static_cast<QImage *>(kept); });
    vips::VImage result(view, vips::STEAL);
    const int stored = image.format() == QImage::Format_RGB888 ? 3 : 4;
    const int rowBytes = image.width() * stored;
    if (rowBytes != image.bytesPerLine())
        result = result.extract_area(0, 0, rowBytes, image.height());
    result = result.bandfold(vips::VImage::option()->set("factor", stored));
    if (image.format() == QImage::Format_RGBX8888)
        result = result.extract_band(0, vips::VImage::option()->set("n", 3));
    result = result.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const QByteArray icc = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
    if (!icc.isEmpty())
        vips_image_set_blob_copy(result.get_image(), VIPS_META_ICC_NAME, icc.constData(), size_t(icc.size()));
    return result;
}

} // namespace Vips
