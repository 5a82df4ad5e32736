#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// How the side-by-side paging benchmark judges, from samples of a region of
// the screen taken a few milliseconds apart, when a program showed the
// picture that a key (or its start) asked for. Every program is judged by the
// same rule, whatever it draws on the way:
//
// - The region is compared in two ways. Exactly: two samples are the same
//   state when every pixel is equal. Coarsely: each 16×16 block is reduced to
//   its mean colour, and two samples show the same picture when nearly every
//   block mean is close (see `showsSamePicture`). A blurred or lower-resolution
//   preview, a progressive JPEG's first complete scan and the sharp picture
//   are the same picture coarsely; a blank or half-drawn window, the previous
//   photo or a cross-fade between the two are not.
// - The settled picture of a key is the state on screen at the end of the
//   watch, once it has stayed unchanged for the settle time (100 ms by
//   default). It must differ coarsely from the picture before the key;
//   otherwise the key changed nothing.
// - Key to picture: from the key to the first state of the last unbroken run
//   of states that show the settled picture coarsely. A preview counts as
//   soon as it stands for the final picture, and a picture that flashes up
//   and gives way to something else again counts only from its return.
// - Key to final: from the key to the moment the settled state itself
//   appeared (the last change on screen).
class ScreenSettle
{
public:
    static constexpr int blockSize = 16;

    enum class Outcome
    {
        // The region settled on another picture.
        shown,
        // The region shows the picture it showed before the key.
        unchanged,
        // The region has not stayed unchanged for the settle time.
        unsettled,
    };

    struct Verdict
    {
        Outcome outcome = Outcome::unchanged;
        qint64 pictureNanoseconds = 0;
        qint64 finalNanoseconds = 0;
    };

    explicit ScreenSettle(qint64 settleNanoseconds = 100'000'000);

    // Starts judging a key sent at `time`; the picture before it is the
    // latest sample (none before the first sample: any picture is new).
    void press(qint64 time);
    // A sample of the region taken at `time` (times only grow). Only a sample
    // that differs from the previous one is kept; a null image is none.
    void add(qint64 time, const QImage &region);

    // The verdict on the last key, with samples up to `time`.
    Verdict verdict(qint64 time) const;
    // The region has settled on another picture by `time`.
    bool settled(qint64 time) const;
    // The block means of the latest sample.
    QByteArray currentBlocks() const;

    // The mean colour (R, G, B) of each whole block of `image`, row by row.
    static QByteArray blockMeans(const QImage &image);
    // At least 95% of the block means' channels lie within 12 levels.
    static bool showsSamePicture(const QByteArray &blocks, const QByteArray &other);
    // The mean difference of two samples' block means per channel (how far
    // apart two pictures are), or -1 when their sizes differ.
    static double blockDistance(const QByteArray &blocks, const QByteArray &other);
    // Every block mean lies within 16 levels of the others in each channel:
    // an empty window or a blank screen.
    static bool isUniform(const QByteArray &blocks);

private:
    struct State
    {
        qint64 since = 0;
        QByteArray blocks;
    };

    qint64 settleNanoseconds_;
    qint64 pressTime_ = 0;
    QByteArray before_;
    QImage latest_;
    // The states since the key, the first being the one the key found.
    QList<State> states_;
};
