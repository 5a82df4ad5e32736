/*
 * Asks the trash question in a message box and maps the button pressed to a response: the move
 * button to the first, the cancel button to the second, anything else to other. presenter() wraps
 * this in a callable that can be kept and used later.
 */
#include "workspace/views/TrashConfirmationView.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace TrashConfirmationView {

TrashConfirmation::Response present(const TrashConfirmation::Content &content, QWidget *parent)
{
    using TrashConfirmation::Response;
    QMessageBox box(QMessageBox::Warning, QString(), content.message, QMessageBox::NoButton, parent);
    // Keeps characters such as "<" in the message from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(content.informativeText);
    if (parent)
        box.setWindowModality(Qt::WindowModal);
    QPushButton *move = box.addButton(content.moveButton, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(content.cancelButton, QMessageBox::RejectRole);
    box.setDefaultButton(move);
    box.setEscapeButton(cancel);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == move)
        return Response::firstButton;
    if (clicked == cancel)
        return Response::secondButton;
    return Response::other;
}

TrashConfirmation::Presenter presenter(QWidget *parent)
{
    // hadParent tells a parent deleted since, which answers other without asking, from none given,
    // which still shows the box.
    return [guard = QPointer<QWidget>(parent), hadParent = parent != nullptr](
               const TrashConfirmation::Content &content) {
        if (hadParent && !guard)
            return TrashConfirmation::Response::other;
        return present(content, guard.data());
    };
}

} // namespace TrashConfirmationView
