#pragma once

#include <QObject>
#include <QString>

// The system clipboard with a change count, which QClipboard lacks: every
// change of the clipboard that Qt reports and every write made through this
// object raise it. Changes by other programs arrive through the window
// system: on X11 always, on Wayland only while one of the program's windows
// has focus. Main thread only.
class Pasteboard : public QObject
{
    Q_OBJECT

public:
    // The process's clipboard, made on first use.
    static Pasteboard &general();

    explicit Pasteboard(QObject *parent = nullptr);

    qint64 changeCount() const { return m_changeCount; }
    // Replaces the clipboard's contents with plain text.
    void setText(const QString &text);
    QString text() const;

private:
    qint64 m_changeCount = 0;
};
