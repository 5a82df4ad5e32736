/*
 * Answers the real message box of the trash confirmation and checks that the answer comes back as
 * run()'s result. Since run() returns only after the box is answered, each test step registers its
 * handler with whenAlertShows() first.
 */
#include "workspace/views/TrashConfirmationView.h"

#include "support/AlertTesting.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(TrashConfirmationViewTest, EscapeMovesNothingAndTheFirstButtonMoves)
{
    QString message;
    QStringList buttons;
    whenAlertShows([&](QMessageBox *box) {
        message = box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->informativeText(), "You can undo this action to put the files back.");
        for (QAbstractButton *button : box->buttons())
            buttons.append(button->text());
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_FALSE(TrashConfirmation::run(3, TrashConfirmationView::presenter()));
    EXPECT_EQ(message, "Move 3 images to the Trash?");
    // Button order differs between platforms, so the texts are compared sorted.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Cancel", "Move to Trash"}));

    whenAlertShows([](QMessageBox *box) {
        // The button is found by its text, as its position is not fixed.
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == "Move to Trash")
                button->click();
        }
    });
    EXPECT_TRUE(TrashConfirmation::run(1, TrashConfirmationView::presenter()));
}

} // namespace
