#pragma once

#include "workspace/views/EditBar.h"

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class WorkspaceStore;

// The bar shown while a conversion runs: "Converting Images…", a progress
// indicator, "N of M" and Cancel (Escape), which cancels the conversion.
class ConversionBar : public EditBar
{
    Q_OBJECT

public:
    explicit ConversionBar(WorkspaceStore &store, QWidget *parent = nullptr);

    QProgressBar *indicator() const { return m_indicator; }
    QLabel *counts() const { return m_counts; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void refresh();

    QPointer<WorkspaceStore> m_store;
    QProgressBar *m_indicator;
    QLabel *m_counts;
    QPushButton *m_cancel;
};

// The alert for a finished conversion: while the store holds a conversion
// result, a window-modal message over `window` with the result's title and
// message, "Show in File Manager" (when files were written) and OK. Closing
// it in any way clears the result. A child of `window`.
namespace ConversionResultAlert {
void attach(WorkspaceStore &store, QWidget *window);
} // namespace ConversionResultAlert
