#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/ImageAsset.h"
#include "platform/Clock.h"
#include "platform/SignalRelay.h"
#include "workspace/SaveSizeEstimate.h"
#include "workspace/StoreTask.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QToolButton;
class WorkspaceStore;

// The slim row at the top of a workspace window's content that names, renames
// and sizes the image on display.
//
// Leading: the current image's file name (or the program's name), semibold,
// cut in the middle beyond titleMaximumWidth; a single click on it opens an
// inline rename field when the store allows renaming. Escape closes the field
// without renaming; Return and a click elsewhere hand the typed text to the
// store, which checks and reports everything. After it the detail: the
// store's window subtitle, else "Edited" while the image has unsaved edits.
//
// Trailing: the pixel size the image would be saved at, and a button with the
// file's size on disk, or, while there are unsaved edits, the estimated size
// after saving. The estimate is asked for estimateDelay after the last edit
// (on the store's clock), at most one at a time; an answer is shown only when
// the image and its recipes are still the ones it was asked for. The button
// queues the current image for compression through the compress hook and is
// disabled while no hook is installed.
//
// Store changes are gathered: any number of them before the event loop's
// next turn lead to one refresh. Main thread only; the store must outlive the
// header or go with it.
class WorkspaceHeader : public QWidget
{
    Q_OBJECT

public:
    // Answers the current image's size after saving; none when no estimate
    // can be made.
    using Estimator = std::function<QCoro::Task<std::optional<SaveSizeEstimate>>()>;
    // Queues `asset` alone for compression.
    using Compress = std::function<void(const ImageAsset &asset)>;

    static constexpr Clock::Duration estimateDelay = std::chrono::milliseconds(300);
    static constexpr int titleMaximumWidth = 360;
    static constexpr int renameFieldWidth = 320;

    explicit WorkspaceHeader(WorkspaceStore &store, QWidget *parent = nullptr);
    ~WorkspaceHeader() override;

    // Replaces the store's own estimate (saveSizeEstimate with no size).
    void setEstimator(Estimator estimator);
    // Installs the size button's action; an empty hook disables the button.
    void setCompress(Compress compress);

    // "6,000×4,000": the current image's output size with the user's digit
    // grouping; empty without a current image.
    static QString pixelDimensionsText(const WorkspaceStore &store);
    // The size on disk of the edit session's file version, else of the
    // version the image was opened at; empty when neither is known.
    static QString fileSizeText(const WorkspaceStore &store);

    // Opens the rename field over the title; nothing while renaming or when
    // the store refuses renaming.
    void beginRename();
    bool isRenaming() const { return m_renaming; }

    // The parts, for tests and the window.
    QLabel *titleLabel() const;
    QLabel *detailLabel() const { return m_detail; }
    QLineEdit *renameField() const;
    QLabel *dimensionsLabel() const { return m_dimensions; }
    QToolButton *sizeButton() const { return m_sizeButton; }
    // The full title, before it is cut to fit.
    const QString &title() const { return m_title; }
    // How many refreshes have run; for tests.
    int refreshCount() const { return m_refreshCount; }

public Q_SLOTS:
    // Brings the header up to date now.
    void refresh();
    // Asks for one refresh at the event loop's next turn.
    void scheduleRefresh();

protected:
    void changeEvent(QEvent *event) override;

private:
    class TitleLabel;
    class RenameField;

    // The image and recipes an estimate belongs to.
    struct EstimateKey
    {
        QString assetID;
        EditRecipe recipe;
        EditRecipe saved;
        friend bool operator==(const EstimateKey &, const EstimateKey &) = default;
    };

    void refreshTitle();
    void refreshFileSize();
    void refreshColours();
    void endRename(bool cancelled);
    void compress();
    static QCoro::Task<> runEstimate(QPointer<WorkspaceHeader> header, StoreTask task, EstimateKey key,
                                     Estimator estimator, const Clock *clock);

    QPointer<WorkspaceStore> m_store;
    Estimator m_estimator;
    Compress m_compress;
    TitleLabel *m_titleLabel = nullptr;
    RenameField *m_renameField = nullptr;
    QLabel *m_detail = nullptr;
    QLabel *m_dimensions = nullptr;
    QLabel *m_separator = nullptr;
    QToolButton *m_sizeButton = nullptr;
    QString m_title;
    bool m_renaming = false;
    std::optional<EstimateKey> m_estimateKey;
    // The last estimate received, with the image it is for.
    std::optional<std::pair<QString, SaveSizeEstimate>> m_estimate;
    std::optional<StoreTask> m_estimateTask;
    CoalescedCall m_refreshCall{*this, [this] { refresh(); }};
    int m_refreshCount = 0;
};
