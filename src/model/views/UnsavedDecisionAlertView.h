#pragma once

#include "model/edit/UnsavedDecision.h"

class QWidget;

// The unsaved-changes alert as a modal warning message box.
namespace UnsavedDecisionAlertView {

// Shows the alert modally over `parent` (application-modal without one) and
// reports which button closed it; Escape answers the second button, Cancel.
UnsavedDecisionAlert::Response present(const UnsavedDecisionAlert::Content &content,
                                       QWidget *parent = nullptr);

// A presenter that shows the alert over `parent`.
UnsavedDecisionAlert::Presenter presenter(QWidget *parent = nullptr);

} // namespace UnsavedDecisionAlertView
