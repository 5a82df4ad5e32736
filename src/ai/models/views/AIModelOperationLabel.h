#pragma once

#include "ai/models/LocalAIModel.h"

#include <QPointer>
#include <QWidget>

class AIModelStore;
class QLabel;
class QProgressBar;

// What an AI editing tool shows while it works: its own title once the model
// it needs is ready, otherwise "Preparing Erase…" (or Enhance) with, while
// the model downloads, a progress bar and the byte counts.
class AIModelOperationLabel : public QWidget
{
    Q_OBJECT

public:
    AIModelOperationLabel(AIModelStore &store, LocalAIModel model, QString readyTitle, QWidget *parent = nullptr);

private:
    void update();

    QPointer<AIModelStore> m_store;
    LocalAIModel m_model;
    QString m_readyTitle;
    QLabel *m_title;
    QProgressBar *m_bar;
    QLabel *m_bytes;
};
