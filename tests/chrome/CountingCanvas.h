#pragma once

#include <QMouseEvent>
#include <QWidget>

// A canvas that counts the presses that reach it.
class CountingCanvas : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};
