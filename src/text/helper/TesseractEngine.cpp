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

#include <cmath>
#include <numbers>

namespace {

// Images shorter than this on their longer side are read at twice their size:
// small screen text gains most of its lost words that way.
constexpr int upscaleBelow = 2048;
// Skew is searched within ±15 degrees.
constexpr float skewRange = 15.0f;
// A skew estimate below this confidence is noise (no text lines to align).
constexpr float minimumSkewConfidence = 3.0f;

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

} // namespace

TesseractEngine::TesseractEngine(const QString &dataFolder, const QStringList &codes)
    : m_api(std::make_unique<tesseract::TessBaseAPI>())
{
    if (codes.isEmpty())
        return;
    const QByteArray folder = dataFolder.toLocal8Bit();
    const QByteArray languages = codes.join(QLatin1Char('+')).toLatin1();
    m_loaded = m_api->Init(folder.constData(), languages.constData(), tesseract::OEM_LSTM_ONLY) == 0;
    if (m_loaded) {
        m_api->SetPageSegMode(tesseract::PSM_AUTO);
        // Its progress notes ("Estimating resolution as ...") are not ours to print.
        m_api->SetVariable("debug_file", "/dev/null");
    }
}

TesseractEngine::~TesseractEngine()
{
    m_api->End();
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
    m_api->SetImage(pix.get());
    // The engine keeps a copy of its own.
    pix.reset();
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &isCancelled;
    monitor.cancel_this = const_cast<std::atomic<bool> *>(&cancel);
    const int status = m_api->Recognize(&monitor);
    if (status != 0 || cancel.load()) {
        m_api->Clear();
        return result;
    }

    std::unique_ptr<tesseract::ResultIterator> iterator(m_api->GetIterator());
    const auto boxOf = [&](tesseract::PageIteratorLevel level) {
        int left = 0, top = 0, right = 0, bottom = 0;
        iterator->BoundingBox(level, &left, &top, &right, &bottom);
        return back.mapRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
    };
    const auto finishLine = [&](RecognizedLine &line) {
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
        if (RecognitionNoise::isNoise(line))
            return;
        result.lines.push_back(std::move(line));
    };
    if (iterator && !iterator->Empty(tesseract::RIL_WORD)) {
        RecognizedLine line;
        do {
            if (iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                finishLine(line);
                line = RecognizedLine();
                line.rect = boxOf(tesseract::RIL_TEXTLINE);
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
    }
    m_api->Clear();
    return result;
}
