#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>

#include <functional>

class AppUpdater;
class ReduceMotion;
class UpdateProgressRing;

// The small round button at the trailing end of each workspace window's
// toolbar, shown while an update is known or waits for a restart. It shows
// the update's state in one icon (an arrow down to download, the progress
// ring while downloading or preparing, a circular arrow to restart or
// retry), carries the phase's title as its tooltip and accessible name, is
// disabled while the update is busy, and hands every press to
// AppUpdater::performUpdateAction(). 28 × 26, the whole area clickable.
class QuietUpdateButton : public QAbstractButton
{
    Q_OBJECT

public:
    // `icons` gives the icon of a symbol ("arrow.down", "arrow.clockwise").
    QuietUpdateButton(AppUpdater &updater, ReduceMotion &reduceMotion, std::function<QIcon(const QString &)> icons,
                      QWidget *parent = nullptr);

    // Whether the button has anything to show.
    bool shouldShow() const;
    // The symbol drawn on the accent circle; empty while the ring shows.
    QString symbol() const { return m_symbol; }
    UpdateProgressRing *ring() const { return m_ring; }

    QSize sizeHint() const override { return {28, 26}; }

Q_SIGNALS:
    // shouldShow() changed.
    void shownChanged(bool shown);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<AppUpdater> m_updater;
    std::function<QIcon(const QString &)> m_icons;
    UpdateProgressRing *m_ring;
    QString m_symbol;
    bool m_shown = false;
};
