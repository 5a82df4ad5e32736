/*
 * Tells observers of an enhance session when a published value really changes. The setters compare
 * first, store, then emit the field's own signal followed by `changed`, so a slot already reads
 * the new value. beginRun() chains them to clear the previous run.
 */
#include "workspace/EnhanceState.h"

#include "model/edit/ImageEditSession.h"

EnhanceState::EnhanceState(QString assetID, const ImageEditSession &edit, PixelSize imageSize, QObject *parent)
    : QObject(parent), m_assetID(std::move(assetID)), m_entryRecipe(edit.recipe()), m_entryRevision(edit.revision()),
      m_imageSize(imageSize)
{
}

void EnhanceState::setPhase(Phase phase)
{
    assign(m_phase, phase, &EnhanceState::phaseChanged);
}

void EnhanceState::setProgress(const std::optional<Progress> &progress)
{
    assign(m_progress, progress, &EnhanceState::progressChanged);
}

void EnhanceState::setError(const std::optional<QString> &error)
{
    assign(m_error, error, &EnhanceState::errorChanged);
}

void EnhanceState::setOriginal(const QImage &original)
{
    // By identity: two renderings with equal pixels are still two images.
    if (m_original.cacheKey() == original.cacheKey())
        return;
    m_original = original;
    Q_EMIT originalChanged();
    Q_EMIT changed();
}

void EnhanceState::setResult(const std::optional<PixelSnapshot> &result)
{
    assign(m_result, result, &EnhanceState::resultChanged);
}

void EnhanceState::setFraction(double fraction)
{
    assign(m_fraction, fraction, &EnhanceState::fractionChanged);
}

void EnhanceState::beginRun()
{
    // The phase goes first: hasResult() needs it to be ready, so it is false from here on although
    // the old result stays stored until the last step.
    setPhase(Phase::preparing);
    setProgress(std::nullopt);
    setError(std::nullopt);
    setResult(std::nullopt);
}
