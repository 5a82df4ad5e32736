#pragma once

#include "model/values/PixelSize.h"
#include "platform/Cancellation.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>

#include <functional>
#include <optional>

// The state of one erase session: the brush, the strokes painted since the
// last applied erase and the erases applied so far. Main thread only.
//
// Every change of a published value emits its own signal and then `changed`.
// The owner (the workspace store) runs the erases, installs the callbacks and
// sets the processing flag, the before-image and the applied count; the
// canvas paints strokes; the bar edits the brush and the compare flag.
// Painting, undo and clearing do nothing while an erase is being computed.
class EraseState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double diameter READ diameter WRITE setDiameter NOTIFY diameterChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing WRITE setProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool isAdjustingBrush READ isAdjustingBrush WRITE setAdjustingBrush NOTIFY isAdjustingBrushChanged)
    Q_PROPERTY(bool isShowingOriginal READ isShowingOriginal WRITE setShowingOriginal NOTIFY
                   isShowingOriginalChanged)
    Q_PROPERTY(int appliedCount READ appliedCount WRITE setAppliedCount NOTIFY appliedCountChanged)

public:
    // A brush path in image pixels (origin top-left, y down), never empty,
    // and the brush diameter when it began.
    struct Stroke
    {
        QList<QPointF> points;
        double width = 0;

        friend bool operator==(const Stroke &, const Stroke &) = default;
    };

    // The largest mask, and so the largest image the tool opens on: each side
    // at most this many pixels ...
    static constexpr int maximumSide = 32768;
    // ... and width at most this ÷ height (integer division).
    static constexpr qint64 maximumPixels = 100'000'000;
    // Whether a mask of `width` × `height` pixels may be made.
    static bool isValidMaskSize(qint64 width, qint64 height);

    // The largest brush diameter on an image of `size`, and the top of the
    // brush-size slider: the longer side (at least 2), at most 1000.
    static double maximumDiameter(const PixelSize &size);
    // The brush a session on an image of `size` starts with: the saved
    // diameter (at least 1, at most maximumDiameter()), or 3 % of the longer
    // side (at most 500, at least 1) when none is saved.
    static double initialDiameter(const PixelSize &size, std::optional<double> saved);

    // The mask of `strokes` on an image of `width` × `height` pixels: 8-bit
    // grey, 255 under the strokes, 0 elsewhere, anti-aliased edges between.
    // Each stroke is drawn with its own width, round caps and round joins; a
    // one-point stroke is a disc of that diameter. Touches no state; any
    // thread. Throws EraseError::invalidMask for an empty list, a size that
    // isValidMaskSize() refuses or a bitmap that cannot be made, and
    // CancelledError when `token` is found cancelled before a stroke.
    static QImage mask(int width, int height, const QList<Stroke> &strokes, const CancellationToken &token = {});

    // A session on an image of `imageSize` (fixed for the session), with the
    // saved brush diameter if any.
    EraseState(const PixelSize &imageSize, std::optional<double> savedDiameter, QObject *parent = nullptr);

    const PixelSize &imageSize() const { return m_imageSize; }
    double diameter() const { return m_diameter; }
    void setDiameter(double diameter);
    // Painted since the last applied erase, oldest first.
    const QList<Stroke> &strokes() const { return m_strokes; }
    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing);
    // The user drags the brush-size slider.
    bool isAdjustingBrush() const { return m_isAdjustingBrush; }
    void setAdjustingBrush(bool adjusting);
    // The user holds the compare button.
    bool isShowingOriginal() const { return m_isShowingOriginal; }
    void setShowingOriginal(bool showing);
    // The image as rendered before the session's first applied erase; null
    // until then.
    const QImage &original() const { return m_original; }
    void setOriginal(const QImage &original);
    // Erases applied during the session and not undone.
    int appliedCount() const { return m_appliedCount; }
    void setAppliedCount(int count);

    // Not processing, and a stroke to remove or an applied erase to undo.
    bool canUndo() const;
    // A before-image and an applied erase.
    bool canShowOriginal() const;

    // Starts a stroke of the current diameter at `point` (image pixels),
    // clamped into the image.
    void beginStroke(const QPointF &point);
    // Extends the last stroke to `point`, clamped; nothing without one.
    void continueStroke(const QPointF &point);
    // Removes the last stroke; without strokes asks the owner to undo the
    // last applied erase (onUndoApplied) when there is one.
    void undo();
    void clearStrokes();

    // Requests to the owner; none until installed.
    std::function<void()> onApply;
    std::function<void()> onCancel;
    std::function<void()> onDone;
    std::function<void(double diameter)> onDiameterCommit;
    std::function<void()> onUndoApplied;
    // The tool closes once the running or next erase succeeds. Not published.
    bool exitsAfterApply = false;

Q_SIGNALS:
    void diameterChanged(double diameter);
    void strokesChanged();
    void isProcessingChanged(bool processing);
    void isAdjustingBrushChanged(bool adjusting);
    void isShowingOriginalChanged(bool showing);
    void originalChanged();
    void appliedCountChanged(int count);
    // After any of the above.
    void changed();

private:
    QPointF clamped(const QPointF &point) const;
    void announceStrokes();

    PixelSize m_imageSize;
    double m_diameter = 1;
    QList<Stroke> m_strokes;
    bool m_isProcessing = false;
    bool m_isAdjustingBrush = false;
    bool m_isShowingOriginal = false;
    QImage m_original;
    int m_appliedCount = 0;
};
