#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// Answers the next modal alert once it is shown, from inside its modal loop.
inline void whenAlertShows(std::function<void(QMessageBox *)> answer)
{
    QTimer::singleShot(0, [answer = std::move(answer)] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                answer(box);
                return;
            }
        }
        ADD_FAILURE() << "no alert is shown";
    });
}
