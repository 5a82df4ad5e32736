#pragma once

#include "text/OcrProtocol.h"
#include "text/RecognizedText.h"

#include <QImage>
#include <QStringList>

#include <atomic>
#include <memory>

namespace tesseract {
class TessBaseAPI;
}

// Tesseract, loaded once with the given languages and kept for every call.
// recognize() prepares the pixels (small images read at twice their size,
// skew corrected) and answers lines and words with boxes in the input's
// pixels, leaving out lines that are noise (RecognitionNoise).
class TesseractEngine
{
public:
    // Loads the languages (engine codes, such as "eng") from the data folder;
    // isLoaded() tells whether that worked.
    TesseractEngine(const QString &dataFolder, const QStringList &codes);
    ~TesseractEngine();

    bool isLoaded() const { return m_loaded; }

    // The text of the request's image (Format_Grayscale8 with rows a
    // multiple of four bytes, or opaque Format_RGB32; transparency already
    // flattened onto white), whose bytes are released as soon as the engine
    // holds its own copy. Ends early, with no lines, once cancel becomes true.
    RecognizedText recognize(OcrProtocol::Request request, const std::atomic<bool> &cancel);

private:
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    bool m_loaded = false;
};
