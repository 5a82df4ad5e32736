/*
 * Runs the unsaved-changes alert with its real message box and checks which decision each answer
 * gives. The reaction is registered before the alert runs, because run() returns only when the box
 * has been answered.
 */
#include "model/views/UnsavedDecisionAlertView.h"

#include "support/AlertTesting.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Compares the whole text, so a changed label finds nothing. The result is null when no button
// matches or the match is not a QPushButton.
QPushButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == title)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

TEST(UnsavedDecisionAlertViewTest, EscapeCancels)
{
    QString message;
    whenAlertShows([&](QMessageBox *box) {
        message = box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    const UnsavedDecision decision = UnsavedDecisionAlert::run(UnsavedDecisionAlertView::presenter());
    EXPECT_EQ(decision, UnsavedDecision::cancel);
    EXPECT_EQ(message, "Save changes?");
}

TEST(UnsavedDecisionAlertViewTest, ButtonsAnswerInOrder)
{
    const std::pair<const char *, UnsavedDecision> rows[] = {
        {"Save", UnsavedDecision::save},
        {"Cancel", UnsavedDecision::cancel},
        {"Discard Changes", UnsavedDecision::discard}};
    // Each row opens a fresh alert, as a click closes the current one. Buttons are found by title,
    // not by position.
    for (const auto &[title, expected] : rows) {
        SCOPED_TRACE(title);
        whenAlertShows([title = QString::fromUtf8(title)](QMessageBox *box) {
            QPushButton *button = buttonTitled(box, title);
            ASSERT_NE(button, nullptr);
            button->click();
        });
        EXPECT_EQ(UnsavedDecisionAlert::run(UnsavedDecisionAlertView::presenter()), expected);
    }
}

} // namespace
