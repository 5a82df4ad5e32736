#pragma once

#include "platform/Clock.h"

#include <QWidget>

#include <chrono>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class WorkspaceStore;

// The content of a workspace window's inspector column: the metadata
// entries its store publishes for the current image, or the values a
// multi-selection shares, in the sections General, EXIF and GPS. With
// nothing to list it shows why (no image open, none selected, nothing in
// common); a reading that has run 0.3 s with nothing to show yet shows a
// progress row; a failed reading shows its message.
//
// It only observes the store and never writes to it; the 0.3 s delay reads
// the store's clock. All its texts are plain text and selectable. Its width
// stays within 240 to 360 points. Main thread only.
class InspectorView : public QWidget
{
    Q_OBJECT

public:
    static constexpr Clock::Duration progressDelay = std::chrono::milliseconds(300);
    static constexpr int minimumColumnWidth = 240;
    static constexpr int maximumColumnWidth = 360;

    // `store` must outlive the view.
    explicit InspectorView(WorkspaceStore &store, QWidget *parent = nullptr);

private:
    class WrappingText;

    // Starts a new loading phase: the progress row stays hidden until the
    // store has been loading for the delay; an earlier phase's wait ends
    // without effect.
    void restartProgressDelay();
    // Shows the empty state or the form for the store's current state.
    void refresh();
    void updateEmptyTexts();
    void rebuildSections();
    QWidget *makeEmptyState();
    QScrollArea *makeForm();

    WorkspaceStore &m_store;
    bool m_showsProgress = false;
    quint64 m_progressGeneration = 0;

    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyDescription = nullptr;
    QScrollArea *m_form = nullptr;
    QLabel *m_commonValuesNote = nullptr;
    QWidget *m_progressRow = nullptr;
    WrappingText *m_errorText = nullptr;
    QVBoxLayout *m_sections = nullptr;
};
