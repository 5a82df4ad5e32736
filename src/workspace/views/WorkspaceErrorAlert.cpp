/*
 * Keeps one message box in step with the store's error message. A single function, run once on
 * attaching and again on each change signal, creates the box, replaces its text or closes it.
 * Finishing the box clears the message in the store, so the two end together.
 */
#include "workspace/views/WorkspaceErrorAlert.h"

#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace {

// `message` with a place to break the line between the characters of every
// run longer than a line holds without a space (a long file name), which the
// alert's label would otherwise cut at its edge.
QString breakable(const QString &message)
{
    constexpr qsizetype longestRun = 60;
    QString result;
    result.reserve(message.size() * 2);
    qsizetype run = 0;
    for (const QChar character : message) {
        run = character.isSpace() ? 0 : run + 1;
        // In a run of 62 characters a zero-width space goes before the 61st and the 62nd; the
        // first 60 stay unbroken. The count is in UTF-16 units, and a low surrogate gets no break
        // before it, as that would split its pair.
        if (run > longestRun && !character.isLowSurrogate())
            result.append(QChar(0x200B));
        result.append(character);
    }
    return result;
}

} // namespace

namespace WorkspaceErrorAlert {

void attach(WorkspaceStore &store, QWidget *window)
{
    // Copies of the function below share this one pointer, which turns null when the closed box is
    // deleted.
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
        (*shown)->setText(breakable(*message));
        (*shown)->open();
    };
    // With the window as context the connection ends when it is destroyed, so its captured raw
    // pointer is not used afterwards.
    QObject::connect(&store, &WorkspaceStore::errorMessageChanged, window, follow);
    // Shows a message that was set before attaching.
    follow();
}

} // namespace WorkspaceErrorAlert
