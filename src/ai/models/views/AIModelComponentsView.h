#pragma once

#include "ai/models/LocalAIModel.h"

#include <QPointer>
#include <QWidget>

class AIModelStore;
class QVBoxLayout;

// The list of model components in the settings: one row per model with its
// status, download progress, failure message and a pause, resume or retry
// button, then a note that components download automatically. Rebuilt from
// the store's states on every change; the buttons call the store.
class AIModelComponentsView : public QWidget
{
    Q_OBJECT

public:
    explicit AIModelComponentsView(AIModelStore &store, QWidget *parent = nullptr);

    // The title and symbol of a model ("Erase", "eraser").
    static QString modelTitle(LocalAIModel model);
    static QString modelSymbol(LocalAIModel model);

private:
    void rebuild();
    QWidget *makeRow(LocalAIModel model);

    QPointer<AIModelStore> m_store;
    QVBoxLayout *m_rows;
};
