/*
 * Derives new edit recipes from old ones and computes what a list of steps does to an image's
 * size. Each editing method copies the step list, changes its tail and wraps the copy in a new
 * recipe, or returns the recipe as it was when the input is refused. Geometry, resize and
 * annotations take the place of a last step of their own kind, while crops and blurs pile up. The
 * hash functions follow the equality of steps and recipes.
 */
#include "model/edit/EditRecipe.h"

#include "model/values/PixelLimits.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double maximumBlurRadius = 100;

bool endsWith(const QList<EditRecipe::Step> &steps, EditRecipe::Step::Kind kind)
{
    return !steps.isEmpty() && steps.last().kind() == kind;
}

// A step of another kind, such as a resize or blur, ends the trailing run that cutoutContext()
// searches.
bool isCutoutRunStep(const EditRecipe::Step &step)
{
    using Kind = EditRecipe::Step::Kind;
    return step.kind() == Kind::geometry || step.kind() == Kind::crop
        || step.kind() == Kind::foregroundMask;
}

} // namespace

EditRecipe EditRecipe::appendingGeometry(GeometryCommand command) const
{
    QList<Step> result = steps;
    OrthogonalTransform existing;
    if (endsWith(result, Step::Kind::geometry)) {
        // Copied out before removeLast() destroys the step that get() points into.
        existing = *result.last().get<OrthogonalTransform>();
        result.removeLast();
    }
    // The older transform comes first, the command second. A rotate left after a trailing rotate
    // right gives the identity, so the recipe ends as it did before the first rotation.
    const OrthogonalTransform combined = existing.concatenating(transformOf(command));
    if (!combined.isIdentity())
        result.append(Step::geometry(combined));
    return EditRecipe(result);
}

EditRecipe EditRecipe::resizing(const PixelSize &size, const PixelSize &currentSize) const
{
    if (!PixelLimits::allowsFullResolution(size) || size == currentSize)
        return *this;
    QList<Step> result = steps;
    // Only a resize in last place is replaced: [resize, crop] keeps its resize and gains a second
    // one.
    if (endsWith(result, Step::Kind::resize))
        result.removeLast();
    result.append(Step::resize(size));
    return EditRecipe(result);
}

EditRecipe EditRecipe::cropping(const PixelRect &rect, const PixelSize &inputSize) const
{
    // Widened first so the sum is made in 64 bits. The far edges are exclusive: on a width of 100,
    // x 60 with width 40 reaches 100 and passes, while x 61 fails.
    const qint64 right = qint64(rect.x) + rect.width;
    const qint64 bottom = qint64(rect.y) + rect.height;
    const bool inside = rect.x >= 0 && rect.y >= 0 && rect.width > 0 && rect.height > 0
                     && right <= inputSize.width && bottom <= inputSize.height;
    const bool wholeImage = rect == PixelRect{0, 0, inputSize.width, inputSize.height};
    if (!inside || wholeImage)
        return *this;
    QList<Step> result = steps;
    result.append(Step::crop(rect, inputSize));
    return EditRecipe(result);
}

EditRecipe EditRecipe::blurring(double radius) const
{
    // NaN fails every comparison, so the test against 0 alone would let it through.
    if (!std::isfinite(radius) || radius <= 0)
        return *this;
    QList<Step> result = steps;
    result.append(Step::blur(std::min(radius, maximumBlurRadius)));
    return EditRecipe(result);
}

EditRecipe EditRecipe::settingAnnotations(const QList<Annotation> &annotations,
                                          const PixelSize &canvasSize) const
{
    // The old step goes first, so a list with nothing to draw clears the trailing markup.
    EditRecipe result = removingTrailingAnnotations();
    QList<Annotation> kept;
    std::copy_if(annotations.cbegin(), annotations.cend(), std::back_inserter(kept),
                 [](const Annotation &annotation) { return annotation.hasContent(); });
    if (!kept.isEmpty())
        result.steps.append(Step::annotations(kept, canvasSize));
    return result;
}

EditRecipe EditRecipe::removingTrailingAnnotations() const
{
    if (!endsWith(steps, Step::Kind::annotations))
        return *this;
    QList<Step> result = steps;
    result.removeLast();
    return EditRecipe(result);
}

QSizeF EditRecipe::outputSize(const QSizeF &sourceSize) const
{
    return outputSize(sourceSize, steps);
}

QSizeF EditRecipe::outputSize(const QSizeF &sourceSize, const QList<Step> &steps)
{
    QSizeF size = sourceSize;
    // Masks, blurs and annotations leave the size alone; crop, resize and snapshot set it
    // outright, whatever it was before.
    for (const Step &step : steps) {
        if (const auto *transform = step.get<OrthogonalTransform>()) {
            if (transform->swapsSides())
                size.transpose();
        } else if (const auto *crop = step.get<Step::Crop>()) {
            size = crop->rect.size().toSizeF();
        } else if (const auto *resize = step.get<PixelSize>()) {
            size = resize->toSizeF();
        } else if (const auto *snapshot = step.get<PixelSnapshot>()) {
            size = QSizeF(snapshot->image.size());
        }
    }
    return size;
}

// Looks for the first mask in the trailing run of geometry, crop and mask steps. For [resize,
// geometry, mask, crop] the run starts at 1 and the mask is at 2: the source recipe is [resize,
// geometry, crop], the mask steps are [mask, crop], and the input size is the one after resize and
// geometry.
EditRecipe::CutoutContext EditRecipe::cutoutContext(const QSizeF &sourceSize) const
{
    qsizetype runStart = steps.size();
    while (runStart > 0 && isCutoutRunStep(steps[runStart - 1]))
        --runStart;
    qsizetype maskIndex = -1;
    for (qsizetype i = runStart; i < steps.size(); ++i) {
        if (steps[i].kind() == Step::Kind::foregroundMask) {
            maskIndex = i;
            break;
        }
    }
    if (maskIndex < 0)
        return CutoutContext{*this, {}, PixelSize::rounded(outputSize(sourceSize))};

    QList<Step> source = steps.mid(0, maskIndex);
    const PixelSize maskInputSize = PixelSize::rounded(outputSize(sourceSize, source));
    // Later masks of the run are dropped as well; the geometry and crops keep their order.
    for (qsizetype i = maskIndex + 1; i < steps.size(); ++i) {
        if (steps[i].kind() != Step::Kind::foregroundMask)
            source.append(steps[i]);
    }
    return CutoutContext{EditRecipe(source), steps.mid(maskIndex), maskInputSize};
}

size_t qHash(const EditRecipe::Step &step, size_t seed) noexcept
{
    seed = qHash(static_cast<int>(step.kind()), seed);
    if (const auto *transform = step.get<OrthogonalTransform>())
        return qHash(*transform, seed);
    if (const auto *crop = step.get<EditRecipe::Step::Crop>())
        return qHash(crop->inputSize, qHash(crop->rect, seed));
    if (const auto *resize = step.get<PixelSize>())
        return qHash(*resize, seed);
    if (const auto *annotations = step.get<EditRecipe::Step::Annotations>())
        return qHash(annotations->canvasSize, qHash(annotations->annotations, seed));
    if (const auto *mask = step.get<ForegroundMask>())
        return qHash(*mask, seed);
    if (const auto *snapshot = step.get<PixelSnapshot>())
        return qHash(*snapshot, seed);
    if (const auto *blur = step.get<EditRecipe::Step::Blur>())
        return AnnotationHashing::hashDouble(blur->radius, seed);
    return seed;
}

size_t qHash(const EditRecipe &recipe, size_t seed) noexcept
{
    seed = qHash(recipe.steps.size(), seed);
    for (const EditRecipe::Step &step : recipe.steps)
        seed = qHash(step, seed);
    return seed;
}
