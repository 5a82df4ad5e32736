#pragma once

#include <QObject>

// Gives every alert of the program that has no title of its own the
// program's display name as its window title, so that the window manager
// never shows the executable's name over a question. Installed once on the
// application object; main thread only.
class AlertTitles : public QObject
{
    Q_OBJECT

public:
    explicit AlertTitles(QObject *parent = nullptr);

    // The title an untitled alert gets.
    static QString displayName();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
