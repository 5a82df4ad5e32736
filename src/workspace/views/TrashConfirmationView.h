#pragma once

#include "workspace/TrashConfirmation.h"

class QWidget;

// The trash question as a modal warning message box.
namespace TrashConfirmationView {

// Shows the alert modally over `parent` (application-modal without one) and
// reports which button closed it; Escape answers the second button, Cancel.
TrashConfirmation::Response present(const TrashConfirmation::Content &content, QWidget *parent = nullptr);

// A presenter that shows the alert over `parent`.
TrashConfirmation::Presenter presenter(QWidget *parent = nullptr);

} // namespace TrashConfirmationView
