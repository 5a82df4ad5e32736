#include "TesseractEngine.h"

#include "text/RecognitionNoise.h"
#include "text/TextBlockLayout.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QPointF>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <optional>
#include <numbers>

#include <malloc.h>

namespace {

// Images shorter than this on their longer side are read at twice their size:
// small screen text gains most of its lost words that way.
constexpr int upscaleBelow = 2048;
// Skew is searched within ±15 degrees.
constexpr float skewRange = 15.0f;
// A skew estimate below this confidence is noise (no text lines to align).
constexpr float minimumSkewConfidence = 3.0f;
// A line the engine reads below this confidence is text its languages do
// not cover (read as another script's letters, or as nothing at all).
constexpr float unreadConfidence = 70.0f;

struct PixDeleter
{
    void operator()(PIX *pix) const { pixDestroy(&pix); }
};
using PixPointer = std::unique_ptr<PIX, PixDeleter>;

// The image as an 8-bit (gray) or 32-bit (colour) Leptonica image, whose
// words hold their first pixel, or red, in the most significant byte.
PixPointer leptonicaPix(const QImage &image)
{
    const bool gray = image.format() == QImage::Format_Grayscale8;
    PixPointer pix(pixCreateNoInit(image.width(), image.height(), gray ? 8 : 32));
    if (!pix)
        return nullptr;
    l_uint32 *data = pixGetData(pix.get());
    const int wordsPerLine = pixGetWpl(pix.get());
    for (int y = 0; y < image.height(); ++y) {
        const uchar *source = image.constScanLine(y);
        l_uint32 *target = data + static_cast<qsizetype>(y) * wordsPerLine;
        if (gray) {
            // Gray rows are padded to whole words.
            for (int x = 0; x < wordsPerLine; ++x)
                target[x] = qFromBigEndian<quint32>(source + 4 * x);
        } else {
            const QRgb *colours = reinterpret_cast<const QRgb *>(source);
            for (int x = 0; x < image.width(); ++x)
                target[x] = (colours[x] << 8) | 0xffu;
        }
    }
    return pix;
}

// The skew of the text in degrees (Leptonica's sign), 0 when none is found.
// It is searched on a gray copy of half the size, which finds a page's skew
// as the whole image does at a fraction of the cost.
float skewAngle(PIX *pix)
{
    PixPointer half(pixGetDepth(pix) == 8 ? pixScaleAreaMap2(pix)
                                          : pixScaleRGBToGray2(pix, L_RED_WEIGHT, L_GREEN_WEIGHT, L_BLUE_WEIGHT));
    if (!half)
        return 0;
    PixPointer binary(pixThresholdToBinary(half.get(), 130));
    if (!binary)
        return 0;
    l_float32 angle = 0, confidence = 0;
    if (pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, 2, 1, skewRange, 1.0f, 0.01f) != 0)
        return 0;
    if (confidence < minimumSkewConfidence || std::abs(angle) < 0.1f)
        return 0;
    return angle;
}

bool isCancelled(void *flag, int)
{
    return static_cast<const std::atomic<bool> *>(flag)->load(std::memory_order_relaxed);
}

QString takeText(char *text)
{
    QString result = QString::fromUtf8(text).trimmed();
    delete[] text;
    return result;
}

bool initialise(tesseract::TessBaseAPI &api, const QByteArray &folder, const QStringList &codes)
{
    const QByteArray languages = codes.join(QLatin1Char('+')).toLatin1();
    if (api.Init(folder.constData(), languages.constData(), tesseract::OEM_LSTM_ONLY) != 0)
        return false;
    api.SetPageSegMode(tesseract::PSM_AUTO);
    // Its progress notes ("Estimating resolution as ...") are not ours to print.
    api.SetVariable("debug_file", "/dev/null");
    return true;
}

// One reading of a page: its lines with words, and the lines read below
// unreadConfidence among them (or left without any word).
struct Reading
{
    std::vector<RecognizedLine> lines;
    std::vector<bool> unread;
    bool leftLinesUnread = false;
};

// The lines the engine recognised on its current image, in its reading
// order, with boxes mapped through `back`.
Reading readLines(tesseract::TessBaseAPI &api, const QTransform &back)
{
    Reading reading;
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator || iterator->Empty(tesseract::RIL_WORD))
        return reading;
    const auto boxOf = [&](tesseract::PageIteratorLevel level) {
        int left = 0, top = 0, right = 0, bottom = 0;
        iterator->BoundingBox(level, &left, &top, &right, &bottom);
        return back.mapRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
    };
    bool lineUnread = false;
    const auto finishLine = [&](RecognizedLine &line) {
        reading.leftLinesUnread = reading.leftLinesUnread || lineUnread;
        if (line.words.empty())
            return;
        double confidence = 0;
        for (const RecognizedWord &word : line.words)
            confidence += word.confidence;
        line.confidence = confidence / line.words.size();
        // Words join with a blank, CJK characters (which the engine reads as
        // words of their own) with nothing.
        QString text;
        for (const RecognizedWord &word : line.words) {
            if (!text.isEmpty() && !TextBlockLayout::containsCJK(text.right(1))
                && !TextBlockLayout::containsCJK(word.text.left(1)))
                text += QLatin1Char(' ');
            text += word.text;
        }
        line.text = text;
        reading.lines.push_back(std::move(line));
        reading.unread.push_back(lineUnread);
    };
    RecognizedLine line;
    do {
        if (iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            finishLine(line);
            line = RecognizedLine();
            line.rect = boxOf(tesseract::RIL_TEXTLINE);
            lineUnread = iterator->Confidence(tesseract::RIL_TEXTLINE) < unreadConfidence;
        }
        RecognizedWord word;
        word.text = takeText(iterator->GetUTF8Text(tesseract::RIL_WORD));
        if (word.text.isEmpty())
            continue;
        word.rect = boxOf(tesseract::RIL_WORD);
        word.confidence = iterator->Confidence(tesseract::RIL_WORD);
        line.words.push_back(std::move(word));
    } while (iterator->Next(tesseract::RIL_WORD));
    finishLine(line);
    return reading;
}

// Whether two boxes share more than half of the smaller one.
bool overlap(const QRectF &a, const QRectF &b)
{
    const QRectF shared = a.intersected(b);
    const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
    return !shared.isEmpty() && shared.width() * shared.height() > 0.5 * smaller;
}

// The first reading's lines that it read, with the later reading's lines
// that lie elsewhere placed among them by their top edge.
std::vector<RecognizedLine> combined(Reading first, Reading later)
{
    std::vector<RecognizedLine> lines;
    for (size_t i = 0; i < first.lines.size(); ++i)
        if (!first.unread[i])
            lines.push_back(std::move(first.lines[i]));
    const size_t kept = lines.size();
    for (RecognizedLine &line : later.lines) {
        const auto end = lines.begin() + static_cast<std::ptrdiff_t>(kept);
        if (std::any_of(lines.begin(), end, [&](const RecognizedLine &read) { return overlap(read.rect, line.rect); }))
            continue;
        const auto below = std::find_if(lines.begin(), lines.end(), [&](const RecognizedLine &other) {
            return other.rect.top() > line.rect.top();
        });
        lines.insert(below, std::move(line));
    }
    return lines;
}

} // namespace

TesseractEngine::TesseractEngine(const QString &dataFolder, const QStringList &codes, const QStringList &laterCodes)
    : m_folder(dataFolder.toLocal8Bit()), m_codes(codes), m_laterCodes(laterCodes),
      m_api(std::make_unique<tesseract::TessBaseAPI>())
{
    if (codes.isEmpty())
        return;
    m_loaded = initialise(*m_api, m_folder, codes);
}

TesseractEngine::~TesseractEngine()
{
    m_api->End();
    if (m_laterApi)
        m_laterApi->End();
}

tesseract::TessBaseAPI *TesseractEngine::laterApi()
{
    if (m_laterApi || m_laterFailed || m_laterCodes.isEmpty())
        return m_laterApi.get();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // The later languages lead: they are what the page needs.
    if (initialise(*api, m_folder, m_laterCodes + m_codes))
        m_laterApi = std::move(api);
    else
        m_laterFailed = true;
    return m_laterApi.get();
}

void TesseractEngine::releaseMemory()
{
    m_api->Clear();
    if (m_laterApi)
        m_laterApi->Clear();
    ::malloc_trim(0);
}

RecognizedText TesseractEngine::recognize(OcrProtocol::Request request, const std::atomic<bool> &cancel)
{
    RecognizedText result;
    if (!m_loaded)
        return result;
    const QSize size = request.image.size();
    PixPointer pix = leptonicaPix(request.image);
    // The engine works on copies from here on: the request's bytes go.
    request = OcrProtocol::Request();
    if (!pix)
        return result;
    double scale = 1.0;
    if (std::max(size.width(), size.height()) < upscaleBelow) {
        scale = 2.0;
        pix.reset(pixScale(pix.get(), 2.0f, 2.0f));
        if (!pix)
            return result;
    }
    const double width = pixGetWidth(pix.get()), height = pixGetHeight(pix.get());
    const float angle = skewAngle(pix.get());
    // Recognised coordinates → input pixels: undo the rotation about the
    // centre (the rotated image is larger, so its centre moved), then the scale.
    QTransform back;
    if (angle != 0) {
        const double radians = angle * std::numbers::pi / 180.0;
        pix.reset(pixRotate(pix.get(), static_cast<float>(radians), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE,
                            static_cast<int>(width), static_cast<int>(height)));
        if (!pix)
            return result;
        const double rotatedWidth = pixGetWidth(pix.get()), rotatedHeight = pixGetHeight(pix.get());
        back.translate(width / 2, height / 2);
        back.rotate(-angle);
        back.translate(-rotatedWidth / 2, -rotatedHeight / 2);
    }
    back *= QTransform::fromScale(1 / scale, 1 / scale);
    if (cancel.load())
        return result;

    // No resolution is set: the engine estimates it from the letters' size,
    // which suits both photos and screens (a fixed one misreads large text).
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &isCancelled;
    monitor.cancel_this = const_cast<std::atomic<bool> *>(&cancel);
    const auto recognizeWith = [&](tesseract::TessBaseAPI &api, bool keepPixels) -> std::optional<Reading> {
        api.SetImage(pix.get());
        // The engine keeps a copy of its own; ours stays only for a second reading.
        if (!keepPixels)
            pix.reset();
        const int status = api.Recognize(&monitor);
        std::optional<Reading> reading;
        if (status == 0 && !cancel.load())
            reading = readLines(api, back);
        api.Clear();
        return reading;
    };
    std::optional<Reading> reading = recognizeWith(*m_api, !m_laterCodes.isEmpty());
    if (!reading)
        return result;
    std::vector<RecognizedLine> lines;
    tesseract::TessBaseAPI *later = reading->leftLinesUnread ? laterApi() : nullptr;
    if (later) {
        std::optional<Reading> again = recognizeWith(*later, false);
        if (!again)
            return result;
        lines = combined(std::move(*reading), std::move(*again));
    } else {
        lines = std::move(reading->lines);
    }
    pix.reset();
    for (RecognizedLine &line : lines)
        if (!RecognitionNoise::isNoise(line))
            result.lines.push_back(std::move(line));
    return result;
}
