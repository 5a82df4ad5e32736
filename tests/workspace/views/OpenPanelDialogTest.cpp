// The file dialog behind a window's open panel.

#include "workspace/views/OpenPanelDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Gives each test a folder with two files to pick and a window to own the dialogs.
class OpenPanelDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        for (const char *name : {"a.jpg", "b.png"}) {
            // Opening for writing creates the file and the destructor closes it; it stays empty,
            // as only its name matters here.
            QFile file(m_folder.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    QString path(const char *name) const { return m_folder.filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_folder;
    // Outlives the panels, which are locals of the tests.
    QWidget m_window;
};

TEST_F(OpenPanelDialogTest, AFilesPanelOffersAnyNumberOfImagesAndAFolderPanelOneFolder)
{
    // The folder type in the list neither changes the file mode nor adds a second name filter.
    OpenPanelDialog files({true, true, true, {"public.image", "public.folder"}}, &m_window);
    EXPECT_EQ(files.dialog()->fileMode(), QFileDialog::ExistingFiles);
    ASSERT_EQ(files.dialog()->nameFilters().size(), 1);
    const QString filter = files.dialog()->nameFilters().first();
    for (const char *pattern : {"*.jpg", "*.png", "*.webp", "*.svg", "*.heic"})
        EXPECT_TRUE(filter.contains(QString::fromLatin1(pattern))) << pattern;
    EXPECT_FALSE(files.dialog()->isModal());
    EXPECT_EQ(files.dialog()->parentWidget(), &m_window);

    OpenPanelDialog folder({false, true, false, {"public.folder"}}, &m_window);
    EXPECT_EQ(folder.dialog()->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folder.dialog()->testOption(QFileDialog::ShowDirsOnly));
}

TEST_F(OpenPanelDialogTest, TheChoiceReachesTheCompletionOnceAndThePanelMayGoInsideIt)
{
    // Held by pointer so that the completion can destroy the panel.
    auto panel = std::make_unique<OpenPanelDialog>(OpenPanel::Options{true, true, true, {"public.image"}}, &m_window);
    // Turns null when the dialog is deleted, which the last check relies on.
    QPointer<QFileDialog> dialog = panel->dialog();
    QList<std::optional<QList<QUrl>>> answers;
    panel->show([&](const std::optional<QList<QUrl>> &chosen) {
        answers.append(chosen);
        // Destroys the panel while its completion and the dialog's accept() are still on the
        // stack, so the dialog itself has to outlast this call.
        panel.reset();
    });
    EXPECT_TRUE(dialog->isVisible());
    dialog->setDirectory(m_folder.path());
    // Several names, each in quotes, are how QFileDialog's name field spells a multiple selection.
    dialog->selectFile(QStringLiteral("\"a.jpg\" \"b.png\""));
    // The dialog's Open button: QFileDialog keeps accept() to itself.
    static_cast<QDialog *>(dialog.data())->accept();
    ASSERT_EQ(answers.size(), 1);
    ASSERT_TRUE(answers[0]);
    QStringList names;
    for (const QUrl &url : *answers[0])
        names.append(url.fileName());
    // The order of the chosen files is not part of what is tested.
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.jpg", "b.png"}));
    EXPECT_FALSE(panel);
    // No event loop runs here, so a deletion postponed with deleteLater() has to be delivered by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog) << "the dialog goes with its panel";
}

TEST_F(OpenPanelDialogTest, CancellingAnswersNothingChosen)
{
    OpenPanelDialog panel({false, true, false, {"public.folder"}}, &m_window);
    // The outer optional tells whether the completion ran at all, the inner one whether anything
    // was chosen.
    std::optional<std::optional<QList<QUrl>>> answer;
    panel.show([&](const std::optional<QList<QUrl>> &chosen) { answer = chosen; });
    panel.bringToFront();
    panel.dialog()->reject();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

} // namespace
