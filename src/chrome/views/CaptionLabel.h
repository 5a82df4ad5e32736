#pragma once

#include <QString>

class QLabel;
class QWidget;

// A caption under a control: plain text, small, secondary, wrapping.
QLabel *captionLabel(const QString &text, QWidget *parent);
