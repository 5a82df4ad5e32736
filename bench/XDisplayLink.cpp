/*
 * Connects to an X display, copies regions of its root window into images and sends it synthetic
 * key and pointer input. open() checks what the other calls rely on, the XTEST extension and a
 * 24-bit screen, and hands out a link only when they hold. Grabs go through a shared-memory image
 * that is reused while the size stays the same, and fall back to plain XGetImage for good once
 * that image can't be set up. The connection and the current image live in Private, whose
 * destructor releases them in order.
 */
#include "XDisplayLink.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>

namespace {

// Counts errors for the whole process. Code that wants to know whether a request failed compares
// the count before and after an XSync.
std::atomic<int> xErrors = 0;

// Xlib's own handler ends the process; a refused request only fails here.
int countError(Display *, XErrorEvent *)
{
    ++xErrors;
    return 0;
}

} // namespace

struct XDisplayLink::Private
{
    Display *display = nullptr;
    Window root = 0;
    Visual *visual = nullptr;
    int depth = 0;
    bool sharedMemory = false;
    XShmSegmentInfo segment{};
    XImage *image = nullptr;
    QSize imageSize;

    // The image goes first, since detaching its segment needs an open connection. This also cleans
    // up when open() returns early.
    ~Private()
    {
        releaseImage();
        if (display)
            XCloseDisplay(display);
    }

    void releaseImage()
    {
        if (!image)
            return;
        // `sharedMemory` must still tell how the current image was made, so it may change only
        // while there is none.
        if (sharedMemory) {
            XShmDetach(display, &segment);
            // Makes the server handle the detach before the memory is unmapped on this side.
            XSync(display, False);
            shmdt(segment.shmaddr);
            image->data = nullptr;
        }
        XDestroyImage(image);
        image = nullptr;
        imageSize = {};
    }

    // A shared-memory image of `size`, made again when the size changes.
    bool prepareSharedImage(QSize size)
    {
        // Same size, same segment: the next grab overwrites the pixels of the last one.
        if (image && imageSize == size)
            return true;
        releaseImage();
        image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &segment, unsigned(size.width()),
                                unsigned(size.height()));
        if (!image)
            return false;
        segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        segment.shmaddr = image->data = static_cast<char *>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        const int errorsBefore = xErrors;
        // XShmAttach only queues the request, and a refusal, as from a server on another machine,
        // arrives later as an X error. The XSync brings it in, so an unchanged count means the
        // server has attached. It must also come before the removal below, or the server could
        // find the segment gone.
        const bool attached = XShmAttach(display, &segment) && (XSync(display, False), xErrors == errorsBefore);
        // Freed once both sides have let go of it.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(segment.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        imageSize = size;
        return true;
    }
};

XDisplayLink::XDisplayLink(std::unique_ptr<Private> d) : d(std::move(d)) {}

XDisplayLink::~XDisplayLink() = default;

std::unique_ptr<XDisplayLink> XDisplayLink::open(const QString &displayName, QString &error)
{
    // The handler applies to every Xlib connection in the process, not just this one.
    XSetErrorHandler(countError);
    auto d = std::make_unique<Private>();
    d->display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!d->display) {
        error = QStringLiteral("cannot open display %1").arg(displayName);
        return nullptr;
    }
    int event = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d->display, &event, &errorBase, &major, &minor)) {
        error = QStringLiteral("display %1 has no XTEST extension").arg(displayName);
        return nullptr;
    }
    const int screen = DefaultScreen(d->display);
    d->root = RootWindow(d->display, screen);
    d->visual = DefaultVisual(d->display, screen);
    d->depth = DefaultDepth(d->display, screen);
    if (d->depth != 24 || d->visual->c_class != TrueColor || d->visual->red_mask != 0xff0000
        || d->visual->blue_mask != 0xff) {
        error = QStringLiteral("display %1 is not a 24-bit RGB screen").arg(displayName);
        return nullptr;
    }
    d->sharedMemory = XShmQueryExtension(d->display);
    return std::unique_ptr<XDisplayLink>(new XDisplayLink(std::move(d)));
}

QSize XDisplayLink::screenSize() const
{
    const int screen = DefaultScreen(d->display);
    return {DisplayWidth(d->display, screen), DisplayHeight(d->display, screen)};
}

// The returned image doesn't own its pixels. They belong to the link and are overwritten or freed
// by the next grab, so a caller that keeps the image longer must copy it. A failed request gives a
// null image.
QImage XDisplayLink::grab(const QRect &region)
{
    if (d->sharedMemory && !d->prepareSharedImage(region.size()))
        d->sharedMemory = false;
    if (d->sharedMemory) {
        if (!XShmGetImage(d->display, d->root, d->image, region.x(), region.y(), AllPlanes))
            return {};
    } else {
        d->releaseImage();
        d->image = XGetImage(d->display, d->root, region.x(), region.y(), unsigned(region.width()),
                             unsigned(region.height()), AllPlanes, ZPixmap);
        if (!d->image)
            return {};
        d->imageSize = region.size();
    }
    // A depth of 24 doesn't settle how pixels are stored; some servers pack them in three bytes,
    // which Format_RGB32 can't describe.
    if (d->image->bits_per_pixel != 32)
        return {};
    return QImage(reinterpret_cast<const uchar *>(d->image->data), d->image->width, d->image->height,
                  d->image->bytes_per_line, QImage::Format_RGB32);
}

// Presses and releases the bare key without modifiers, so on common layouts "A" and "a" send the
// same key. False means the name is unknown or no key carries it; true means only that the events
// were sent.
bool XDisplayLink::tapKey(const char *keysymName)
{
    const KeySym keysym = XStringToKeysym(keysymName);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(d->display, keysym);
    if (keycode == 0)
        return false;
    XTestFakeKeyEvent(d->display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(d->display, keycode, False, CurrentTime);
    XSync(d->display, False);
    return true;
}

void XDisplayLink::movePointer(QPoint position)
{
    // The position is in root window pixels. The last argument is a delay, and CurrentTime is 0,
    // so the move happens at once.
    XTestFakeMotionEvent(d->display, DefaultScreen(d->display), position.x(), position.y(), CurrentTime);
    XSync(d->display, False);
}

bool XDisplayLink::hasWindowManager()
{
    const Atom check = XInternAtom(d->display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    // A missing property also returns Success, with type None and no items, so the type and count
    // decide the answer.
    const bool found = XGetWindowProperty(d->display, d->root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                          &remaining, &data)
            == Success
        && type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return found;
}
