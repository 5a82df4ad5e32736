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
//
// Lines the languages cannot read (text of another script, which they read
// at very low confidence or not at all) are read again with the later
// languages, loaded on first need: the page is recognised once more with the
// later languages before the first ones, and its lines that lie where the
// first reading found none replace the unread ones.
class TesseractEngine
{
public:
    // Loads the languages (engine codes, such as "eng") from the data folder;
    // isLoaded() tells whether that worked. `laterCodes` are loaded only when
    // needed.
    TesseractEngine(const QString &dataFolder, const QStringList &codes, const QStringList &laterCodes = {});
    ~TesseractEngine();

    bool isLoaded() const { return m_loaded; }

    // The text of the request's image (Format_Grayscale8 with rows a
    // multiple of four bytes, or opaque Format_RGB32; transparency already
    // flattened onto white), whose bytes are released as soon as the engine
    // holds its own copy. Ends early, with no lines, once cancel becomes true.
    RecognizedText recognize(OcrProtocol::Request request, const std::atomic<bool> &cancel);

    // Whether the later languages were loaded.
    bool hasLoadedLaterLanguages() const { return m_laterApi != nullptr; }

    // Hands the memory the last recognitions left free back to the system;
    // the languages stay loaded.
    void releaseMemory();

private:
    // The later languages' engine, loaded on first call; null when there
    // are none or they fail to load.
    tesseract::TessBaseAPI *laterApi();

    QByteArray m_folder;
    QStringList m_codes;
    QStringList m_laterCodes;
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    std::unique_ptr<tesseract::TessBaseAPI> m_laterApi;
    bool m_laterFailed = false;
    bool m_loaded = false;
};
