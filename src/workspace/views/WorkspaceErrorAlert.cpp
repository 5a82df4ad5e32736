#include "workspace/views/WorkspaceErrorAlert.h"

#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace WorkspaceErrorAlert {

void attach(WorkspaceStore &store, QWidget *window)
{
    auto shown = std::make_shared<QPointer<QMessageBox>>();
    const QPointer<WorkspaceStore> guard(&store);
    const auto follow = [guard, window, shown] {
        if (!guard)
            return;
        const std::optional<QString> &message = guard->errorMessage();
        if (!message) {
            if (*shown)
                (*shown)->close();
            return;
        }
        if (!*shown) {
            auto *box = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::NoButton, window);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowTitle(QCoreApplication::translate("WorkspaceErrorAlert", "Unable to Complete Action",
                                                            "Error alert title"));
            box->setTextFormat(Qt::PlainText);
            box->setStandardButtons(QMessageBox::Ok);
            box->setEscapeButton(QMessageBox::Ok);
            box->setWindowModality(Qt::WindowModal);
            QObject::connect(box, &QMessageBox::finished, box, [guard] {
                if (guard)
                    guard->setErrorMessage(std::nullopt);
            });
            *shown = box;
        }
        (*shown)->setText(*message);
        (*shown)->open();
    };
    QObject::connect(&store, &WorkspaceStore::errorMessageChanged, window, follow);
    follow();
}

} // namespace WorkspaceErrorAlert
