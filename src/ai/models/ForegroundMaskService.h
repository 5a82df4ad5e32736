#pragma once

#include "model/values/ForegroundMask.h"
#include "platform/Cancellation.h"

#include <QImage>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// Finds the foreground subjects of an image for background removal, with the
// subject detector installed with the program (not a downloadable
// component). The detector is loaded on the first request and stays loaded;
// requests run one after another on a thread of their own.
class ForegroundMaskService
{
public:
    static constexpr int detectorSide = 1024;

    // Runs the detector: [1, 3, 1024, 1024] holding (v − 128) ÷ 256 per
    // channel of sRGB bytes v, to [1, 1, 1024, 1024] subject coverage in 0…1.
    using Detect = std::function<cv::Mat(const cv::Mat &input)>;
    // Makes the detector, on the service's thread; throws when it cannot.
    using LoadDetector = std::function<Detect()>;

    explicit ForegroundMaskService(LoadDetector load);
    ~ForegroundMaskService();

    // The process's service, over the installed detector.
    static ForegroundMaskService &shared();
    // Where the program's detector lives: subject/isnet.onnx in the
    // installed data folder, or the file OSTRANI_SUBJECT_MODEL names (as
    // scripts/run does for the build tree).
    static QString installedModelPath();
    // The detector of the model at `path`. It throws ModelLoadError when the
    // file is missing or refused, and ForegroundMaskError::unavailable when
    // the model does not take one 32-bit float [1, 3, 1024, 1024] input or
    // lacks an "output" [1, 1, 1024, 1024].
    static LoadDetector modelDetector(const QString &path);

    // The subject mask of `image`: an 8-bit grey image of its exact size,
    // white where a subject is, with a new identifier. Throws
    // ForegroundMaskError::tooLarge (a side outside 1…32768, or over 100
    // million pixels; the detector is not called),
    // ForegroundMaskError::noSubject (under 0.5 % of the mask at 128 or
    // more), ForegroundMaskError::unavailable (no detector, or it failed) and
    // CancelledError (a cancelled caller always gets it, never another error:
    // the detector's pass itself cannot be interrupted, the token is checked
    // before and after it).
    QCoro::Task<ForegroundMask> mask(QImage image, CancellationToken token);

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};
