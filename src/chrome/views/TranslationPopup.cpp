/*
 * Shows a translation popup and runs the asynchronous work behind it. A change of the store's text
 * leads through textChanged to start, which finds the source language and the targets and then
 * awaits run; a language picked by the user goes through translateInto straight to run. Each new
 * request cancels the token in m_run and puts a fresh one in its place. The coroutines hold their
 * own token and a guarded popup pointer, and check both after waiting, before they touch the
 * widgets.
 */
#include "chrome/views/TranslationPopup.h"

#include "platform/Pasteboard.h"
#include "text/TextBlockLayout.h"
#include "text/TranslationError.h"
#include "text/TranslationProvider.h"
#include "workspace/StoreTask.h"
#include "workspace/WorkspaceStore.h"
#include "workspace/TaskOutcome.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int popupWidth = 420;
constexpr int topMargin = 8;

// Gives a language's name in that language, such as "Deutsch" for "de", or the code itself when Qt
// has no name for it.
QString languageName(const QString &code)
{
    const QLocale locale(code);
    const QString native = locale.nativeLanguageName();
    return native.isEmpty() ? code : native;
}

} // namespace

TranslationPopup::TranslationPopup(WorkspaceStore &store, QWidget *anchor)
    : QFrame(anchor, Qt::Popup), m_store(&store), m_anchor(anchor), m_source(new QLabel(this)),
      m_targets(new QComboBox(this)), m_translation(new QLabel(this)), m_copy(new QPushButton(tr("Copy"), this))
{
    setObjectName(QStringLiteral("translationPopup"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(popupWidth);
    for (QLabel *label : {m_source, m_translation}) {
        // Plain text keeps markup in the source or the translation from being interpreted by the
        // label.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_source);
    layout->addWidget(m_targets);
    layout->addWidget(m_translation);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_copy);
    layout->addLayout(buttons);
    // Copies whatever the label shows, which is why the button is enabled only after a run that
    // ended in a translation, not for the waiting or failure text.
    connect(m_copy, &QPushButton::clicked, this, [this] { Pasteboard::general().setText(m_translation->text()); });
    // The activated signal comes from a choice by the user, not from setCurrentIndex, so
    // preselecting a target in start does not set off a second translation.
    connect(m_targets, &QComboBox::activated, this, [this](int index) {
        translateInto(m_targets->itemData(index).toString());
    });
    connect(&store, &WorkspaceStore::translationTextChanged, this, &TranslationPopup::textChanged);
    hide();
}

TranslationPopup::~TranslationPopup()
{
    m_run.cancel();
}

QString TranslationPopup::sourceText() const
{
    return m_source->text();
}

QString TranslationPopup::translationText() const
{
    return m_translation->text();
}

void TranslationPopup::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    m_run.cancel();
    // Clearing the text can come back through textChanged, which hides an already hidden popup.
    // The check keeps a hide that began with a cleared text from clearing it again.
    if (m_store && m_store->translationText())
        m_store->setTranslationText(std::nullopt);
}

void TranslationPopup::textChanged()
{
    if (!m_store)
        return;
    const std::optional<QString> &text = m_store->translationText();
    if (!text) {
        hide();
        return;
    }
    m_run.cancel();
    // A fresh token, since the cancelled one would stop the new run as well.
    m_run = CancellationToken();
    m_source->setText(*text);
    m_targets->clear();
    m_copy->setEnabled(false);
    m_targets->setEnabled(true);
    m_translation->setText(tr("Translating…"));
    fitToText();
    if (m_anchor) {
        // The popup is a window of its own and needs global coordinates. Over an anchor 1000 wide
        // it starts (1000 - 420) / 2 = 290 from the left edge and 8 below the top.
        const QPoint top = m_anchor->mapToGlobal(QPoint((m_anchor->width() - width()) / 2, topMargin));
        move(top);
    }
    show();
    detachTask(start(QPointer(this), *text, m_run));
}

void TranslationPopup::translateInto(const QString &target)
{
    if (!m_store || !m_store->translationText() || target.isEmpty())
        return;
    m_run.cancel();
    m_run = CancellationToken();
    m_copy->setEnabled(false);
    m_translation->setText(tr("Translating…"));
    // Uses the source language found by start, which stores it before it fills the chooser, so it
    // is known by the time a target can be picked.
    detachTask(run(QPointer(this), *m_store->translationText(), m_sourceLanguage, target, m_run));
}

// A static coroutine with its arguments by value: the popup may be destroyed during a wait, so
// members are reached only through the guarded pointer.
QCoro::Task<> TranslationPopup::start(QPointer<TranslationPopup> popup, QString text, CancellationToken token)
{
    if (!popup || !popup->m_store || !popup->m_store->translationProvider)
        co_return;
    // This shared pointer keeps the provider alive across the wait, even if the store drops or
    // replaces its own.
    const std::shared_ptr<TranslationProvider> provider = popup->m_store->translationProvider;
    const QStringList preferred = popup->m_store->preferredLanguages ? popup->m_store->preferredLanguages()
                                                                     : QStringList();
    const QString source = TextBlockLayout::dominantLanguageOf(text).value_or(QStringLiteral("en"));
    QCoro::Task<QStringList> asking = provider->targets(source);
    const QStringList targets = co_await std::move(asking);
    // The popup may be gone by now, or the answer may belong to a text that has since been
    // replaced or dismissed; filling the chooser then would mix two requests.
    if (!popup || token.isCancelled())
        co_return;
    popup->m_sourceLanguage = source;
    for (const QString &code : targets)
        popup->m_targets->addItem(languageName(code), code);
    // Without preferred languages, the name of the default locale serves as the only preference.
    const std::optional<QString> target =
        chooseTarget(preferred.isEmpty() ? QStringList{QLocale().name()} : preferred, source, targets);
    if (!target) {
        popup->m_targets->setEnabled(false);
        popup->m_translation->setText(TranslationError::unavailable(source, {}).localizedDescription());
        popup->fitToText();
        co_return;
    }
    popup->m_targets->setEnabled(true);
    popup->m_targets->setCurrentIndex(popup->m_targets->findData(*target));
    co_await run(popup, text, source, *target, token);
}

// The order of the preferences decides, not that of the offer. For source en, preferences en, de
// and an offer of en, fr, de the result is de; with ja as the only preference it is fr, the first
// offered language other than en. An offer of en alone gives none.
std::optional<QString> TranslationPopup::chooseTarget(const QStringList &preferred, const QString &source,
                                                      const QStringList &offered)
{
    const QString sourceCode = TextBlockLayout::baseLanguageCode(source);
    for (const QString &language : preferred) {
        const QString code = TextBlockLayout::baseLanguageCode(language);
        if (code != sourceCode && offered.contains(code))
            return code;
    }
    for (const QString &code : offered)
        if (code != sourceCode)
            return code;
    return std::nullopt;
}

void TranslationPopup::fitToText()
{
    // Word-wrapped labels need their height for the popup's fixed width,
    // which the plain size hint does not give.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(popupWidth)
                                                     : layout()->totalSizeHint().height();
    // The height never goes below the layout's own minimum.
    resize(popupWidth, std::max(height, layout()->totalMinimumSize().height()));
}

QCoro::Task<> TranslationPopup::run(QPointer<TranslationPopup> popup, QString text, QString source, QString target,
                                    CancellationToken token)
{
    if (!popup || !popup->m_store)
        co_return;
    const std::shared_ptr<TranslationProvider> provider = popup->m_store->translationProvider;
    QString shown;
    bool translated = false;
    try {
        QCoro::Task<> preparing = provider->prepare(source, target, token);
        co_await std::move(preparing);
        const QList<TranslationProvider::Request> requests{{text, QStringLiteral("0")}};
        QCoro::Task<QList<TranslationProvider::Response>> translating =
            provider->translate(source, target, requests, token);
        const QList<TranslationProvider::Response> responses = co_await std::move(translating);
        // One request may be answered in several responses; their texts are joined in the order
        // received.
        for (const TranslationProvider::Response &response : responses)
            shown += response.targetText;
        // Reached only when nothing was thrown, so a failure text leaves the Copy button disabled.
        translated = true;
    } catch (const CancelledError &) {
        // A cancelled run writes nothing, because the labels then belong to a newer run or to a
        // dismissed popup.
        co_return;
    } catch (const std::exception &error) {
        shown = TaskOutcome::describe(error);
    }
    // A run can also finish normally after being cancelled, so the token is checked here besides
    // the handler above.
    if (!popup || token.isCancelled())
        co_return;
    popup->m_translation->setText(shown);
    popup->m_copy->setEnabled(translated);
    popup->fitToText();
}
