/*
 * Reads a recipe in one pass from left to right and turns its items into edit steps. An item is
 * split at its colons, its amounts are converted to numbers, and its name, for items with amounts
 * also their count, picks the branch. Geometry, crop, resize and blur append a step at once, while
 * markup items first build an annotation that the end of the loop places. An item that fits no
 * branch ends the parse without a result.
 */
#include "BenchRecipe.h"

namespace {

using Step = EditRecipe::Step;

Annotation markup(MarkupTool tool, const QList<double> &numbers)
{
    QList<AnnotationPoint> points;
    // Takes the numbers in pairs: 10, 20, 110, 70 become the points (10, 20) and (110, 70). A last
    // number without a partner is dropped.
    for (qsizetype i = 0; i + 1 < numbers.size(); i += 2)
        points.append({numbers[i], numbers[i + 1]});
    Annotation annotation(tool, points, QStringLiteral("DejaVu Sans"));
    annotation.lineWidth = 8;
    return annotation;
}

} // namespace

std::optional<QList<EditRecipe::Step>> parseBenchRecipe(const QString &text, const QSizeF &sourceSize)
{
    QList<Step> steps;
    // Empty items are skipped, so an empty text gives an empty list of steps, which is not the
    // same as no result.
    for (const QString &item : text.split(u',', Qt::SkipEmptyParts)) {
        QStringList parts = item.split(u':');
        // With the name taken off, an index into the parts and the same index into the numbers
        // mean the same amount.
        const QString name = parts.takeFirst();
        QList<double> numbers;
        for (const QString &part : parts) {
            bool ok = false;
            numbers.append(part.toDouble(&ok));
            // A size such as 800x600 and the words of a text are not numbers. They enter the list
            // as 0, which keeps its indices in step with the parts.
            if (!ok && name != QLatin1String("resize") && name != QLatin1String("text"))
                return std::nullopt;
        }
        // Worked out anew before the item adds its own step, so after resize:800x600 the next crop
        // or markup item refers to 800 × 600.
        const PixelSize running = PixelSize::rounded(EditRecipe(steps).outputSize(sourceSize));
        std::optional<Annotation> annotation;
        if (name == QLatin1String("rotl")) {
            steps.append(Step::geometry(transformOf(GeometryCommand::rotateLeft)));
        } else if (name == QLatin1String("rotr")) {
            steps.append(Step::geometry(transformOf(GeometryCommand::rotateRight)));
        } else if (name == QLatin1String("fliph")) {
            steps.append(Step::geometry(transformOf(GeometryCommand::flipHorizontal)));
        } else if (name == QLatin1String("flipv")) {
            steps.append(Step::geometry(transformOf(GeometryCommand::flipVertical)));
        } else if (name == QLatin1String("crop") && numbers.size() == 4) {
            steps.append(Step::crop(PixelRect{int(numbers[0]), int(numbers[1]), int(numbers[2]), int(numbers[3])},
                                    running));
        } else if (name == QLatin1String("resize") && parts.size() == 1) {
            const QStringList sides = parts.first().split(u'x');
            // A side that is not a number converts to 0, so this test refuses "800x" and "axb" as
            // well as zero and negative sides.
            if (sides.size() != 2 || sides[0].toInt() < 1 || sides[1].toInt() < 1)
                return std::nullopt;
            steps.append(Step::resize(PixelSize{sides[0].toInt(), sides[1].toInt()}));
        } else if (name == QLatin1String("blur") && numbers.size() == 1) {
            steps.append(Step::blur(numbers[0]));
        } else if (name == QLatin1String("rect") && numbers.size() == 4) {
            annotation = markup(MarkupTool::rectangle, numbers);
        } else if (name == QLatin1String("arrow") && numbers.size() == 4) {
            annotation = markup(MarkupTool::arrow, numbers);
        } else if (name == QLatin1String("mosaic") && numbers.size() == 5) {
            annotation = markup(MarkupTool::mosaic, numbers.mid(0, 4));
            annotation->blockSize = numbers[4];
        } else if (name == QLatin1String("text") && parts.size() >= 3) {
            annotation = markup(MarkupTool::text, {numbers[0], numbers[1]});
            // Puts back the colons that the split took out: text:10:20:at 5:30 keeps "at 5:30". A
            // comma cannot be part of the words, because the recipe was split at commas first.
            annotation->text = parts.mid(2).join(u':');
            // The letters scale with the longer side: 4000 × 3000 gives a font size of 160.
            annotation->fontSize = std::max(running.width, running.height) / 25.0;
            annotation->fillColor = AnnotationColor{1, 1, 1, 0.85};
        } else {
            return std::nullopt;
        }
        if (!annotation)
            continue;
        // The last step is copied, extended and put back whole, with the canvas size of the first
        // markup item in the run. Another kind of step in between starts a new annotations step.
        if (!steps.isEmpty() && steps.last().kind() == Step::Kind::annotations) {
            Step::Annotations previous = *steps.last().get<Step::Annotations>();
            previous.annotations.append(*annotation);
            steps.last() = Step::annotations(previous.annotations, previous.canvasSize);
        } else {
            steps.append(Step::annotations({*annotation}, running));
        }
    }
    return steps;
}
