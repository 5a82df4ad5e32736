#pragma once

#include "chrome/views/HomeFocus.h"
#include "chrome/views/RecentDocumentRow.h"
#include "platform/Clock.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class IncreaseContrast;
class QVariantAnimation;
class ReduceMotion;
class WelcomeGlassTitle;
class WorkspaceStore;

// What an empty workspace window shows: the ways into the program. Without
// recent documents, and during the first-run welcome, a symbol, the drop
// hint and "Open…", headed during the welcome by the handwritten title,
// which it writes once on the program's first start. Otherwise the list of
// recent documents between "Open…" and "Clear Recents".
//
// Up and Down move the focus among "Open…" and the available recent items,
// Return opens the focused item; the list is refreshed when the view shows
// and when its window is activated again, keeping the focus where it was.
// Main thread only; the store must outlive the view or go with it.
class WorkspaceHomeView : public QWidget
{
    Q_OBJECT

public:
    enum class State { empty, recentItems };

    static constexpr int recentItemsMaximumWidth = 600;
    // The pause before the welcome title writes itself, and the writing.
    static constexpr int writingPauseMilliseconds = 150;
    static constexpr int writingMilliseconds = 2200;

    // Thumbnails come from the store's recent documents unless `loader` is
    // given. Time is read from `clock`; animations ask `motion`. Both must
    // outlive the view.
    WorkspaceHomeView(WorkspaceStore &store, ReduceMotion &motion, const Clock &clock,
                      RecentDocumentRow::Loader loader = {}, QWidget *parent = nullptr);
    ~WorkspaceHomeView() override;

    State state() const { return m_state; }
    // The element holding the keyboard focus, when one in this view does.
    std::optional<HomeFocus> focusTarget() const;
    void setFocusTarget(const HomeFocus &focus);
    // How much of the welcome title is written, 0 to 1.
    double writingProgress() const;

    QPushButton *openButton() const { return m_open; }
    QPushButton *clearButton() const { return m_clear; }
    QListView *list() const { return m_list; }
    // The list's scroll to a focused row and the fade of a change of its
    // entries, while they run.
    QVariantAnimation *scrolling() const { return m_scrolling; }
    QWidget *fadingOut() const { return m_fadingOut; }
    QWidget *recentItemsBlock() const { return m_block; }
    // The welcome title while the empty state shows it; none otherwise.
    WelcomeGlassTitle *title() const;
    // Draws the welcome title in plain solid colour while `contrast` is on.
    void followContrast(IncreaseContrast &contrast);
    RecentDocumentRow &rows() const { return *m_rows; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class EntriesModel;

    void buildEmptyState();
    void buildRecentItems();
    void updateState();
    void updateEntries();
    void applyScheme();
    void moveFocus(int step);
    bool openFocusedItem();
    void clearRecents();
    void windowActivated();
    void watchWindow();
    QWidget *homeHolder() const;
    void startWriting();
    void writeFrame(quint64 run);
    void stopWriting(bool finish);
    // Scrolls the list by as little as shows the row, gliding over 0.12 s.
    void scrollIntoView(const QModelIndex &index);
    // Fades what the page showed before a change of the listed entries out
    // over 0.16 s, above what it shows now.
    void crossFadeFrom(const QPixmap &before);

    QPointer<WorkspaceStore> m_store;
    ReduceMotion &m_motion;
    const Clock &m_clock;
    EntriesModel *m_model = nullptr;
    RecentDocumentRow *m_rows = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_recentPage = nullptr;
    QWidget *m_block = nullptr;
    WelcomeGlassTitle *m_title = nullptr;
    QLabel *m_symbol = nullptr;
    QLabel *m_emptyHint = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_clear = nullptr;
    QListView *m_list = nullptr;
    QVariantAnimation *m_scrolling = nullptr;
    QPointer<QWidget> m_fadingOut;
    QPointer<QWidget> m_watchedWindow;
    State m_state = State::empty;
    bool m_showsWelcome = false;
    // Each run of the writing has its own number; a later one ends it.
    quint64 m_writingRun = 0;
    Clock::TimePoint m_writingStart{};
    bool m_writing = false;
};
