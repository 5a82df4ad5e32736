#pragma once

#include "platform/Cancellation.h"

#include <QFrame>
#include <QPointer>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QPushButton;
class WorkspaceStore;

// The translation popup of a workspace window: while the store's
// translationText holds a text, a popup at the top centre of `anchor` shows
// that text, the language it is translated into (the translator's targets
// for the text's language; the first preferred language among them that is
// not the text's own, else the first of them), the
// translation ("Translating…" meanwhile, the translator's failure text on
// failure) and a Copy button. Escape or a click outside dismisses it, which
// clears translationText. Main thread only.
class TranslationPopup : public QFrame
{
    Q_OBJECT

public:
    TranslationPopup(WorkspaceStore &store, QWidget *anchor);
    ~TranslationPopup() override;

    QString sourceText() const;
    QString translationText() const;
    QComboBox *targetChooser() const { return m_targets; }

    // The target among `offered` (base codes) for a text in `source`: the
    // first preferred language offered that differs from the source, else
    // the first offered one that does; none when nothing is offered.
    static std::optional<QString> chooseTarget(const QStringList &preferred, const QString &source,
                                               const QStringList &offered);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void textChanged();
    void translateInto(const QString &target);
    // Sizes the popup to the height its wrapped texts need.
    void fitToText();
    static QCoro::Task<> start(QPointer<TranslationPopup> popup, QString text, CancellationToken token);
    static QCoro::Task<> run(QPointer<TranslationPopup> popup, QString text, QString source, QString target,
                             CancellationToken token);

    QPointer<WorkspaceStore> m_store;
    QPointer<QWidget> m_anchor;
    QLabel *m_source;
    QComboBox *m_targets;
    QLabel *m_translation;
    QPushButton *m_copy;
    QString m_sourceLanguage;
    CancellationToken m_run;
};
