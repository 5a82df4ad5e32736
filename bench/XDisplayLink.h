#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

// A connection to an X server for the benchmarks that drive whole programs
// on their own screen: reads a region of the root window (through shared
// memory where the server offers it) and sends keys and pointer moves through
// the XTEST extension, which the programs receive as from a real keyboard.
// X errors on this connection are counted, never fatal.
class XDisplayLink
{
public:
    // None, with `error` set, when the display cannot be opened, lacks XTEST
    // or is not a 24-bit true-colour screen.
    static std::unique_ptr<XDisplayLink> open(const QString &displayName, QString &error);
    ~XDisplayLink();

    QSize screenSize() const;
    // The pixels of `region` of the screen (RGB32). The image shares this
    // link's buffer, which the next grab overwrites: copy it to keep it. A
    // null image when the server refused.
    QImage grab(const QRect &region);
    // Presses and releases the key with the X keysym name `keysymName`
    // ("Right", "Home"), waiting until the server has handled both; false
    // when the keyboard map has no such key.
    bool tapKey(const char *keysymName);
    void movePointer(QPoint position);
    // A window manager has announced itself on the screen (the desktop
    // standard's _NET_SUPPORTING_WM_CHECK).
    bool hasWindowManager();

private:
    struct Private;
    explicit XDisplayLink(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
