// The toolbar customising dialog: what it offers, editing by keyboard and
// buttons, and that OK (and only OK) reaches every window's layout.
#include "chrome/views/ToolbarCustomizeDialog.h"
#include "chrome/views/ToolbarLayout.h"
#include "platform/UserDefaults.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives the customising dialog as a user would, through its two lists and its named buttons, over
// a real ToolbarLayout that saves to a settings file in a temporary folder. The fixture builds
// settings, layout and parent window; makeDialog() opens a dialog on them, and choose() and
// click() act on it. Edits change only the dialog's arrangement() until it is accepted, so the
// tests compare that with the layout's items before and after closing. A test that needs other
// starting items sets them on the layout before it calls makeDialog().
const QString toolbarIdentifier = QStringLiteral("app.ostrani.workspace.toolbar.s12");
const QString open = QStringLiteral("open");
const QString undo = QStringLiteral("undo");
const QString crop = QStringLiteral("crop");

class ToolbarCustomizeDialogTest : public ::testing::Test
{
protected:
    ToolbarCustomizeDialogTest() { window.resize(800, 600); }

    // Each call makes a separate layout over the same settings and identifier, which is how a test
    // gets the layout of a second window.
    std::unique_ptr<ToolbarLayout> makeLayout() const
    {
        const QString space{ToolbarLayout::spaceIdentifier};
        const QString flexible{ToolbarLayout::flexibleSpaceIdentifier};
        return std::make_unique<ToolbarLayout>(*defaults, toolbarIdentifier, QStringList{open, undo, crop, flexible, space},
                                               QStringList{undo, space, crop});
    }

    std::unique_ptr<ToolbarCustomizeDialog> makeDialog()
    {
        auto dialog = std::make_unique<ToolbarCustomizeDialog>(
            *layout, QList<ToolbarItemDescription>{{open, QStringLiteral("Open…"), {}},
                                                  {undo, QStringLiteral("Undo"), {}},
                                                  {crop, QStringLiteral("Crop"), {}}},
            &window);
        // open() shows the dialog and returns at once; exec() would block the test here until the
        // dialog was closed.
        dialog->open();
        return dialog;
    }

    static QStringList labels(const QListWidget *list)
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts.append(list->item(row)->text());
        return texts;
    }

    // A row that cannot be added stays in the list without Qt::ItemIsEnabled, so the flag, not the
    // row's presence, tells what is still on offer.
    static QStringList addable(const QListWidget *list)
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->flags() & Qt::ItemIsEnabled)
                texts.append(list->item(row)->text());
        }
        return texts;
    }

    static void choose(QListWidget *list, const QString &label)
    {
        const QList<QListWidgetItem *> found = list->findItems(label, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << label.toStdString();
        list->setCurrentItem(found.first());
    }

    // Clicking a disabled QPushButton does nothing, so the state is asserted first; otherwise the
    // failure would only surface later as a puzzling arrangement. A failed ASSERT leaves this
    // helper, not the calling test.
    static void click(const QDialog &dialog, const char *name)
    {
        auto *button = dialog.findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        button->click();
    }

    // The order of these members matters: defaults needs the folder's path, and makeLayout()
    // dereferences defaults. Destruction runs backwards, so the layout goes before the settings it
    // was built on.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::atPath(folder.filePath(QStringLiteral("standard.json")));
    std::unique_ptr<ToolbarLayout> layout = makeLayout();
    QWidget window;
};

TEST_F(ToolbarCustomizeDialogTest, OffersEveryAllowedItemAndGreysThoseAlreadyPlaced)
{
    auto dialog = makeDialog();
    auto *available = dialog->findChild<QListWidget *>(QStringLiteral("availableItems"));
    auto *toolbar = dialog->findChild<QListWidget *>(QStringLiteral("toolbarItems"));

    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(labels(available), (QStringList{"Open…", "Undo", "Crop", "Flexible Space", "Space"}));
    // Undo and Crop are placed and therefore greyed. Space is placed too but stays addable,
    // because spacers may repeat.
    EXPECT_EQ(addable(available), (QStringList{"Open…", "Flexible Space", "Space"}));
    EXPECT_EQ(labels(toolbar), (QStringList{"Undo", "Space", "Crop"}));
}

TEST_F(ToolbarCustomizeDialogTest, KeyboardAndButtonEditsReachEveryWindowOnOk)
{
    auto otherWindow = makeLayout();
    auto dialog = makeDialog();
    auto *available = dialog->findChild<QListWidget *>(QStringLiteral("availableItems"));
    auto *toolbar = dialog->findChild<QListWidget *>(QStringLiteral("toolbarItems"));
    const QString space{ToolbarLayout::spaceIdentifier};
    const QString flexible{ToolbarLayout::flexibleSpaceIdentifier};

    // Return in the left list adds after the current row and keeps the dialog open.
    toolbar->setCurrentRow(0);
    choose(available, QStringLiteral("Open…"));
    QTest::keyClick(available, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->arrangement(), (QStringList{undo, open, space, crop}));
    EXPECT_FALSE(addable(available).contains(QStringLiteral("Open…")));

    // Spacers can be added again and again.
    choose(available, QStringLiteral("Flexible Space"));
    click(*dialog, "addItem");
    click(*dialog, "addItem");
    // Both spacers land after open, not after undo: an added item becomes the current row, and the
    // next one goes behind it.
    EXPECT_EQ(dialog->arrangement(), (QStringList{undo, open, flexible, flexible, space, crop}));

    // Delete removes the current row; a removed item can be added again.
    toolbar->setCurrentRow(0);
    QTest::keyClick(toolbar, Qt::Key_Delete);
    EXPECT_TRUE(addable(available).contains(QStringLiteral("Undo")));
    // The list is now open, flexible, flexible, space, crop, so row 4 is crop. Two moves up take
    // it to row 2, and the current row moves with it, so repeated clicks carry the same item
    // along.
    toolbar->setCurrentRow(4);
    click(*dialog, "moveItemUp");
    click(*dialog, "moveItemUp");
    EXPECT_EQ(dialog->arrangement(), (QStringList{open, flexible, crop, flexible, space}));
    EXPECT_EQ(toolbar->currentRow(), 2);
    click(*dialog, "moveItemDown");
    EXPECT_EQ(dialog->arrangement(), (QStringList{open, flexible, flexible, crop, space}));

    // Nothing is applied before OK.
    EXPECT_EQ(layout->items(), (QStringList{undo, space, crop}));
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    const QStringList chosen{open, flexible, flexible, crop, space};
    EXPECT_EQ(layout->items(), chosen);
    EXPECT_EQ(otherWindow->items(), chosen);
    EXPECT_EQ(defaults->stringListValue(ToolbarLayout::defaultsKey(toolbarIdentifier)), chosen);
}

TEST_F(ToolbarCustomizeDialogTest, ButtonsFollowWhatCanBeDone)
{
    layout->setItems({open});
    auto dialog = makeDialog();
    auto *available = dialog->findChild<QListWidget *>(QStringLiteral("availableItems"));
    const auto enabled = [&](const char *name) {
        return dialog->findChild<QPushButton *>(QString::fromLatin1(name))->isEnabled();
    };

    choose(available, QStringLiteral("Open…"));
    // Open is already placed, so it cannot be added, and as the only row it has nowhere to move.
    // Removing it below reverses both the add and the remove state.
    EXPECT_FALSE(enabled("addItem"));
    EXPECT_FALSE(enabled("moveItemUp"));
    EXPECT_FALSE(enabled("moveItemDown"));
    EXPECT_TRUE(enabled("removeItem"));

    click(*dialog, "removeItem");
    EXPECT_TRUE(dialog->arrangement().isEmpty());
    EXPECT_FALSE(enabled("removeItem"));
    EXPECT_TRUE(enabled("addItem"));
}

TEST_F(ToolbarCustomizeDialogTest, RestoreDefaultsForgetsTheSavedArrangementOnOk)
{
    layout->setItems({crop, open});
    auto dialog = makeDialog();
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::RestoreDefaults)->click();
    EXPECT_EQ(dialog->arrangement(), layout->defaultItems());
    EXPECT_EQ(layout->items(), (QStringList{crop, open}));

    dialog->accept();
    EXPECT_EQ(layout->items(), layout->defaultItems());
    // Accepting restored defaults removes the saved key instead of writing the default list under
    // it.
    EXPECT_FALSE(defaults->contains(ToolbarLayout::defaultsKey(toolbarIdentifier)));
}

TEST_F(ToolbarCustomizeDialogTest, CancelChangesNothing)
{
    layout->setItems({crop, open});
    auto dialog = makeDialog();
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::RestoreDefaults)->click();
    click(*dialog, "removeItem");
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();

    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(layout->items(), (QStringList{crop, open}));
}

} // namespace
