#pragma once

#include "workspace/views/EditBar.h"

#include <QPointer>

class QComboBox;
class QIcon;
class QLabel;
class QPushButton;
class QToolButton;
class WorkspaceStore;

// The crop tool's bar. It shows nothing (hidden, no height) while the store
// has no open crop; otherwise, in one row: the "Aspect Ratio" picker of the
// presets, the "Switch Orientation" button (disabled for "Free" and "1:1",
// which orientation does not change), the crop's size ("4032 × 3024"), and at
// the trailing end "Cancel" (Escape) and "Apply" (Return). Everything it
// shows is the store's crop; picking a preset or switching the orientation
// writes the crop back as the largest centred rectangle of that shape.
// Main thread only; the store may go first.
class CropControls : public EditBar
{
    Q_OBJECT

public:
    static constexpr int presetPickerWidth = 170;

    // `orientationIcon` is drawn on the orientation button.
    CropControls(WorkspaceStore &store, const QIcon &orientationIcon, QWidget *parent = nullptr);

    QComboBox *presetPicker() const { return m_presets; }
    QToolButton *orientationButton() const { return m_orientation; }
    QLabel *sizeLabel() const { return m_size; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *applyButton() const { return m_apply; }

    // The size as the bar writes it: "4032 × 3024", digits without grouping.
    static QString sizeText(qint64 width, qint64 height);

private:
    void refresh();
    void updateShortcuts();
    void pickPreset(int index);
    void switchOrientation();

    QPointer<WorkspaceStore> m_store;
    QComboBox *m_presets;
    QToolButton *m_orientation;
    QLabel *m_size;
    QPushButton *m_cancel;
    QPushButton *m_apply;
};
