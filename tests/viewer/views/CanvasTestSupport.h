#pragma once

#include "model/rendering/OpenedImage.h"
#include "model/values/ImageAsset.h"
#include "viewer/CanvasHost.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>
#include <QList>
#include <QString>
#include <QTest>

#include <algorithm>
#include <limits>

// What the canvas tests share: pictures, assets and a host that stands for
// a window's store with a few images.

// The canvas background the tests paint with, unlike any picture's colour.
inline const QColor canvasBackground(10, 20, 30);

// Lets queued layouts, scroll-bar updates and paints happen.
inline void settle()
{
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

// A picture of `size` in one colour, with its asset; the asset may claim a
// larger pixel size than the picture has, as a preview does.
inline OpenedImage solidPicture(QSize size, QColor color, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(color);
    return OpenedImage{QUrl(), image, 1, std::nullopt};
}

inline ImageAsset assetOf(const QString &name, QSizeF pixelSize)
{
    ImageAsset asset;
    asset.id = name;
    asset.url = QUrl::fromLocalFile(QStringLiteral("/pictures/") + name);
    asset.pixelSize = pixelSize;
    return asset;
}

// A store with `count` images: paging moves the active one, clamped to the
// first and last.
class RecordingHost final : public CanvasHost
{
public:
    explicit RecordingHost(int count = 3) : count(count) {}

    void canvasInteraction() override { ++interactions; }
    void navigate(int offset, bool extending) override
    {
        calls.append(QStringLiteral("key %1 %2").arg(offset).arg(extending));
        move(offset);
    }
    void pointerNavigate(int offset, const QString &source) override
    {
        calls.append(QStringLiteral("%1 %2").arg(source).arg(offset));
        move(offset);
    }
    bool canNavigateByPointer() const override { return canPage && count >= 2; }
    AppPreferences::ScrollWheelAction wheelAction() const override { return action; }
    void exitRequested() override { calls.append(QStringLiteral("exit")); }
    // A menu of `menuItems`; none when there are none.
    QMenu *contextMenu(QWidget *parent) override
    {
        if (menuItems.isEmpty())
            return nullptr;
        auto *menu = new QMenu(parent);
        for (const QString &item : std::as_const(menuItems))
            menu->addAction(item);
        return menu;
    }

    void move(int offset)
    {
        const qint64 target = qint64(active) + offset;
        active = int(std::clamp<qint64>(target, 0, count - 1));
    }

    int count;
    int active = 0;
    bool canPage = true;
    AppPreferences::ScrollWheelAction action = AppPreferences::ScrollWheelAction::navigate;
    int interactions = 0;
    QStringList calls;
    QStringList menuItems;
};

// Collects the regions a widget paints while it lives.
class PaintRecorder final : public QObject
{
public:
    explicit PaintRecorder(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintRecorder() override { m_widget->removeEventFilter(this); }

    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }

private:
    QWidget *m_widget;
};
