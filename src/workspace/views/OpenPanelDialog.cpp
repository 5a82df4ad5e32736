/*
 * Puts up a Qt file dialog for one open request and hands what the user picked to a completion.
 * The constructor turns the options into dialog modes and filters, show() stores the completion
 * and reveals the dialog, and the destructor tears the dialog down. The dialog is held through a
 * QPointer because its parent window may delete it before this object goes.
 */
#include "workspace/views/OpenPanelDialog.h"

#include "platform/ContentType.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QWidget>

OpenPanelDialog::OpenPanelDialog(const Options &options, QWidget *window)
    : m_dialog(new QFileDialog(window))
{
    m_dialog->setWindowModality(Qt::NonModal);
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Tests drive the dialog's own widgets; the desktop's dialog would run
    // outside the process.
    if (qEnvironmentVariableIsSet("OSTRANI_TEST_MODE"))
        m_dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (!options.canChooseFiles) {
        m_dialog->setFileMode(QFileDialog::Directory);
        m_dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        m_dialog->setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                              : QFileDialog::ExistingFile);
        m_dialog->setNameFilters(nameFilters(options.allowedContentTypes));
    }
}

OpenPanelDialog::~OpenPanelDialog()
{
    if (!m_dialog)
        return;
    // Disconnected first, so that nothing emitted from here on reaches the finished handler, which
    // captures this object.
    m_dialog->disconnect();
    m_dialog->hide();
    // Later: the panel may be released from inside the dialog's own signal.
    m_dialog->deleteLater();
}

std::function<std::unique_ptr<OpenPanel>(const OpenPanel::Options &)> OpenPanelDialog::factory(QWidget *window)
{
    // The window is held weakly: if it has gone by the time a panel is asked for, the dialog is
    // made without a parent.
    return [window = QPointer(window)](const Options &options) {
        return std::make_unique<OpenPanelDialog>(options, window.data());
    };
}

QStringList OpenPanelDialog::nameFilters(const QStringList &contentTypes)
{
    if (!contentTypes.contains(QLatin1String(ContentType::image)))
        return {};
    QStringList patterns;
    for (const ContentType &type : ContentType::imageTypes()) {
        for (const QString &extension : type.filenameExtensions()) {
            const QString pattern = QStringLiteral("*.") + extension;
            // Two image types may share an extension; its pattern is listed once.
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    // The patterns *.png and *.jpg give "Images (*.png *.jpg)", the form QFileDialog parses.
    return {QCoreApplication::translate("OpenPanelDialog", "Images (%1)", "Open panel filter").arg(patterns.join(u' '))};
}

void OpenPanelDialog::show(Completion completion)
{
    m_completion = std::move(completion);
    QObject::connect(m_dialog, &QDialog::finished, m_dialog, [this](int result) {
        // Taken out first: the completion may release this panel.
        const Completion done = std::exchange(m_completion, nullptr);
        // Stays empty unless the dialog was accepted, which is how the completion tells cancelling
        // from a choice.
        std::optional<QList<QUrl>> chosen;
        if (result == QDialog::Accepted)
            chosen = m_dialog->selectedUrls();
        if (done)
            done(chosen);
    });
    m_dialog->show();
}

void OpenPanelDialog::bringToFront()
{
    if (!m_dialog)
        return;
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}
