/*
 * Builds a three-button message box, runs it until it closes, and maps the clicked button to a
 * response by position. The presenter wraps this in a callable that can outlive its parent widget.
 */
#include "model/views/UnsavedDecisionAlertView.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace UnsavedDecisionAlertView {

UnsavedDecisionAlert::Response present(const UnsavedDecisionAlert::Content &content,
                                       QWidget *parent)
{
    using UnsavedDecisionAlert::Response;
    QMessageBox box(QMessageBox::Warning, QString(), content.message,
                    QMessageBox::NoButton, parent);
    // Keeps markup characters in the message, such as those in a file name, literal.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(content.informativeText);
    // Blocks the parent's window rather than the whole application.
    if (parent)
        box.setWindowModality(Qt::WindowModal);
    QPushButton *save = box.addButton(content.saveButton, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(content.cancelButton, QMessageBox::RejectRole);
    QPushButton *discard = box.addButton(content.discardButton, QMessageBox::DestructiveRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == save)
        return Response::firstButton;
    if (clicked == cancel)
        return Response::secondButton;
    if (clicked == discard)
        return Response::thirdButton;
    // Reached when the box closed without one of the three buttons being clicked.
    return Response::other;
}

UnsavedDecisionAlert::Presenter presenter(QWidget *parent)
{
    // QPointer becomes null when the parent is destroyed. hadParent tells that apart from having
    // had no parent, so a late call answers other instead of showing an application-modal box.
    return [guard = QPointer<QWidget>(parent), hadParent = parent != nullptr](
               const UnsavedDecisionAlert::Content &content) {
        if (hadParent && !guard)
            return UnsavedDecisionAlert::Response::other;
        return present(content, guard.data());
    };
}

} // namespace UnsavedDecisionAlertView
