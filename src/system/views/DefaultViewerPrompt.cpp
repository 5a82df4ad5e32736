/*
 * Builds a modal message box from the alert's texts, waits for the answer and returns it together
 * with the state of the suppression checkbox.
 */
#include "system/views/DefaultViewerPrompt.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

DefaultViewerService::PromptAnswer runDefaultViewerPrompt(const DefaultViewerService::PromptAlert &alert,
                                                          QWidget *parent)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Information);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    QPushButton *accept = box.addButton(alert.acceptButton, QMessageBox::AcceptRole);
    QPushButton *decline = box.addButton(alert.declineButton, QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.setEscapeButton(decline);
    auto *suppress = new QCheckBox(alert.suppressionCheckbox, &box);
    box.setCheckBox(suppress);
    box.exec();
    // The checkbox counts whichever button was used: declining with it ticked gives {false, true}.
    return {box.clickedButton() == accept, suppress->isChecked()};
}
