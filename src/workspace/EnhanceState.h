#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/PixelSize.h"
#include "model/values/PixelSnapshot.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class ImageEditSession;

// One enhance session of a workspace window: from opening the enhance tool
// on the current image until it is applied or left. The store writes every
// step of a run into it; the comparison canvas and the bar observe it, move
// its divider and call its callbacks. Each published field has its own
// change signal, emitted after the value changed (and only when it did). The
// state does not clamp `fraction`: its writers keep it within 0…1. Main
// thread only.
class EnhanceState : public QObject
{
    Q_OBJECT

public:
    enum class Phase { preparing, processing, ready, failed };

    // Tiles done and tiles in total of the model's run.
    struct Progress
    {
        int done = 0;
        int total = 0;
        friend bool operator==(const Progress &, const Progress &) = default;
    };

    // A session on the asset `assetID`, whose edits are `edit` as they are
    // now (recipe and revision copied), of `imageSize` pixels with them.
    EnhanceState(QString assetID, const ImageEditSession &edit, PixelSize imageSize, QObject *parent = nullptr);

    // Fixed at creation.
    const QString &assetID() const { return m_assetID; }
    const EditRecipe &entryRecipe() const { return m_entryRecipe; }
    qint64 entryRevision() const { return m_entryRevision; }
    const PixelSize &imageSize() const { return m_imageSize; }

    // Published.
    Phase phase() const { return m_phase; }
    void setPhase(Phase phase);
    const std::optional<Progress> &progress() const { return m_progress; }
    void setProgress(const std::optional<Progress> &progress);
    const std::optional<QString> &error() const { return m_error; }
    void setError(const std::optional<QString> &error);
    // The image rendered with the entry recipe; null until rendered.
    const QImage &original() const { return m_original; }
    void setOriginal(const QImage &original);
    const std::optional<PixelSnapshot> &result() const { return m_result; }
    void setResult(const std::optional<PixelSnapshot> &result);
    // The divider's place across the image: 0 at its left edge, 1 at its right.
    double fraction() const { return m_fraction; }
    void setFraction(double fraction);

    // The phase is ready and a result is present.
    bool hasResult() const { return m_phase == Phase::ready && m_result.has_value(); }
    // The run is preparing or processing.
    bool isWorking() const { return m_phase == Phase::preparing || m_phase == Phase::processing; }

    // A new run begins: preparing, without progress, error or result; the
    // original and the divider stay.
    void beginRun();

    // Installed by the store; each is called only when present.
    std::function<void()> onCancel;
    std::function<void()> onDone;
    std::function<void()> onRetry;

Q_SIGNALS:
    void phaseChanged();
    void progressChanged();
    void errorChanged();
    void originalChanged();
    void resultChanged();
    void fractionChanged();
    // After every change of a published field, beside its own signal.
    void changed();

private:
    template<typename T>
    void assign(T &field, T value, void (EnhanceState::*changed)())
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
        Q_EMIT this->changed();
    }

    const QString m_assetID;
    const EditRecipe m_entryRecipe;
    const qint64 m_entryRevision;
    const PixelSize m_imageSize;
    Phase m_phase = Phase::preparing;
    std::optional<Progress> m_progress;
    std::optional<QString> m_error;
    QImage m_original;
    std::optional<PixelSnapshot> m_result;
    double m_fraction = 0.5;
};
