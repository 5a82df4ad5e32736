#pragma once

#include "model/annotation/Annotation.h"
#include "model/values/ForegroundMask.h"
#include "model/values/OrthogonalTransform.h"
#include "model/values/PixelRect.h"
#include "model/values/PixelSize.h"
#include "model/values/PixelSnapshot.h"

#include <QList>
#include <QSizeF>

#include <variant>

// The non-destructive edits of one image: an ordered list of steps, applied
// first to last; the empty recipe is the file as it is. Every operation
// returns a new recipe and leaves its input untouched; an edit that would
// break the pixel limits or changes nothing is not recorded (the result
// equals the input).
class EditRecipe
{
public:
    class Step
    {
    public:
        enum class Kind { geometry, crop, resize, annotations, foregroundMask, pixelSnapshot, blur };

        // Keep `rect`, drawn on an image of `inputSize`.
        struct Crop
        {
            PixelRect rect;
            PixelSize inputSize;
            friend bool operator==(const Crop &, const Crop &) = default;
        };
        // Markup drawn on a canvas of `canvasSize`, in whose coordinates the
        // annotations' points are given.
        struct Annotations
        {
            QList<Annotation> annotations;
            PixelSize canvasSize;
            friend bool operator==(const Annotations &, const Annotations &) = default;
        };
        // Gaussian blur of the whole image; the radius is at most 100.
        struct Blur
        {
            double radius = 0;
            friend bool operator==(const Blur &, const Blur &) = default;
        };

        static Step geometry(const OrthogonalTransform &transform) { return Step(transform); }
        static Step crop(const PixelRect &rect, const PixelSize &inputSize) { return Step(Crop{rect, inputSize}); }
        // Scale the image to exactly `size`.
        static Step resize(const PixelSize &size) { return Step(size); }
        static Step annotations(const QList<Annotation> &annotations, const PixelSize &canvasSize)
        {
            return Step(Annotations{annotations, canvasSize});
        }
        static Step foregroundMask(const ForegroundMask &mask) { return Step(mask); }
        static Step pixelSnapshot(const PixelSnapshot &snapshot) { return Step(snapshot); }
        static Step blur(double radius) { return Step(Blur{radius}); }

        Kind kind() const { return static_cast<Kind>(m_value.index()); }
        // The payload when the step is of that kind, else null:
        // OrthogonalTransform (geometry), Crop, PixelSize (resize), Annotations,
        // ForegroundMask, PixelSnapshot, Blur.
        template <typename Payload>
        const Payload *get() const { return std::get_if<Payload>(&m_value); }

        // Same kind with equal payloads; masks and snapshots compare their ids.
        friend bool operator==(const Step &, const Step &) = default;

    private:
        using Value = std::variant<OrthogonalTransform, Crop, PixelSize, Annotations,
                                   ForegroundMask, PixelSnapshot, Blur>;
        template <typename Payload>
        explicit Step(Payload payload) : m_value(std::move(payload)) {}

        Value m_value;
    };

    struct CutoutContext;

    EditRecipe() = default;
    explicit EditRecipe(QList<Step> steps) : steps(std::move(steps)) {}

    QList<Step> steps;

    bool isEmpty() const { return steps.isEmpty(); }

    // Appends the command's transform, merged with a trailing geometry step;
    // a merge that gives the identity leaves no geometry step.
    EditRecipe appendingGeometry(GeometryCommand command) const;
    // A trailing resize to `size`, replacing a trailing resize. Not recorded
    // beyond the pixel limits or when `size` equals `currentSize`.
    EditRecipe resizing(const PixelSize &size, const PixelSize &currentSize) const;
    // Appends a crop when `rect` lies inside `inputSize`, is not empty and is
    // not the whole image.
    EditRecipe cropping(const PixelRect &rect, const PixelSize &inputSize) const;
    // Appends a blur of min(radius, 100) when the radius is finite and above 0.
    EditRecipe blurring(double radius) const;
    // Replaces the trailing annotations step by one holding the annotations
    // that draw something; none when none does.
    EditRecipe settingAnnotations(const QList<Annotation> &annotations,
                                  const PixelSize &canvasSize) const;
    EditRecipe removingTrailingAnnotations() const;

    // The size after all steps, starting from the source's size.
    QSizeF outputSize(const QSizeF &sourceSize) const;
    CutoutContext cutoutContext(const QSizeF &sourceSize) const;

    friend bool operator==(const EditRecipe &, const EditRecipe &) = default;

private:
    static QSizeF outputSize(const QSizeF &sourceSize, const QList<Step> &steps);
};

// What re-opening background removal needs.
struct EditRecipe::CutoutContext
{
    // The recipe as if background removal had not been applied.
    EditRecipe sourceRecipe;
    // The mask step and everything after it.
    QList<Step> maskSteps;
    // The size of the image the mask was computed for.
    PixelSize maskInputSize;
};

// The case number, then the payload fields in order.
size_t qHash(const EditRecipe::Step &step, size_t seed = 0) noexcept;
size_t qHash(const EditRecipe &recipe, size_t seed = 0) noexcept;
