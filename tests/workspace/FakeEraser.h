#pragma once

#include "ai/models/EraseError.h"
#include "model/values/PixelSnapshot.h"
#include "platform/Cancellation.h"
#include "RedMask.h"

#include <QColor>
#include <QImage>
#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <memory>

// A stand-in for the erase model: paints the mask red. It records what it
// was given, can hold its answer until released, and can fail or answer at
// another size.
class FakeEraser : public QObject
{
    Q_OBJECT

public:
    bool held = false;
    bool fails = false;
    bool wrongSize = false;
    int calls = 0;
    QImage lastImage;
    QImage lastMask;

    void release()
    {
        held = false;
        Q_EMIT released();
    }

    // The store's model call, answering through this object while it lives.
    auto call()
    {
        return [self = QPointer<FakeEraser>(this)](QImage image, QImage mask,
                                                     CancellationToken token) -> QCoro::Task<PixelSnapshot> {
            if (!self)
                throw EraseError::unavailable();
            ++self->calls;
            self->lastImage = image;
            self->lastMask = mask;
            if (self->held)
                co_await qCoro(self.data(), &FakeEraser::released);
            token.throwIfCancelled();
            if (!self || self->fails)
                throw EraseError::unavailable();
            PixelSnapshot snapshot;
            snapshot.image = paintMaskRed(image, mask);
            if (self->wrongSize)
                snapshot.image = snapshot.image.copy(0, 0, image.width() - 1, image.height());
            co_return snapshot;
        };
    }

Q_SIGNALS:
    void released();
};
