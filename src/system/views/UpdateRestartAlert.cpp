/*
 * Builds a message box with two buttons, runs it to its end and reports whether the restart button
 * closed it.
 */
#include "system/views/UpdateRestartAlert.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

bool runUpdateRestartAlert()
{
    QMessageBox alert;
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setTextFormat(Qt::PlainText);
    //: Restart confirmation
    alert.setText(QCoreApplication::translate("AppUpdater", "Your update is ready"));
    //: Restart confirmation
    alert.setInformativeText(QCoreApplication::translate("AppUpdater", "Restart Brevlo now to finish updating?"));
    //: Restart action
    QPushButton *restart = alert.addButton(QCoreApplication::translate("AppUpdater", "Restart Now"),
                                           QMessageBox::AcceptRole);
    //: Defer update
    QPushButton *later = alert.addButton(QCoreApplication::translate("AppUpdater", "Later"), QMessageBox::RejectRole);
    alert.setDefaultButton(restart);
    alert.setEscapeButton(later);
    // Blocks the caller in a nested event loop, so other slots may run before this returns.
    alert.exec();
    // Compares button pointers, so Escape, which counts as a press of `later`, answers false.
    return alert.clickedButton() == restart;
}
