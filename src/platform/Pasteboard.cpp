/*
 * Keeps one shared wrapper of Qt's clipboard; setText() raises the count itself and again if Qt
 * reports the change, so compare counts only for difference.
 */
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

Pasteboard &Pasteboard::general()
{
    // Turns null when the application deletes its child, so a later call never returns a dangling
    // object.
    static QPointer<Pasteboard> shared;
    if (!shared)
        shared = new Pasteboard(QCoreApplication::instance());
    return *shared;
}

Pasteboard::Pasteboard(QObject *parent) : QObject(parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_changeCount;
    });
}

void Pasteboard::setText(const QString &text)
{
    ++m_changeCount;
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString Pasteboard::text() const
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}
