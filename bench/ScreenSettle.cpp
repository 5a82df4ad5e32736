/*
 * Judges from timed samples when a key press changed the picture on screen. `add` turns each
 * sample that differs from the last into a state, its time plus its block means, and `verdict`
 * reads that list backwards from the newest state without changing anything. `press` starts a new
 * round: it keeps the means of the current picture for comparison and empties the list, so it must
 * come before the samples it is to judge. All times are nanoseconds on the caller's one clock.
 */
#include "ScreenSettle.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Limits on block mean channels, from 0 to 255. A 1920×1080 region has 120×67 whole blocks, so
// 24120 channels, of which 22914 must be close.
constexpr int closeLevels = 12;
constexpr double closeShare = 0.95;
constexpr int uniformLevels = 16;

} // namespace

ScreenSettle::ScreenSettle(qint64 settleNanoseconds) : settleNanoseconds_(settleNanoseconds) {}

void ScreenSettle::press(qint64 time)
{
    pressTime_ = time;
    before_ = currentBlocks();
    states_.clear();
}

void ScreenSettle::add(qint64 time, const QImage &region)
{
    // `latest_` outlives `press`, so a screen that never changes after the key adds no state and
    // the verdict stays `unchanged`. Skipping equal samples also keeps `since` at the moment a
    // state first appeared.
    if (region.isNull() || (!latest_.isNull() && region == latest_))
        return;
    latest_ = region.copy();
    states_.append(State{time, blockMeans(latest_)});
}

ScreenSettle::Verdict ScreenSettle::verdict(qint64 time) const
{
    if (states_.isEmpty())
        return Verdict{Outcome::unchanged};
    const State &last = states_.last();
    if (time - last.since < settleNanoseconds_)
        return Verdict{Outcome::unsettled};
    if (!before_.isEmpty() && showsSamePicture(last.blocks, before_))
        return Verdict{Outcome::unchanged};
    // Each state is compared with the last one, not with its neighbour, so a slow fade cannot
    // chain back to the old picture. With the key at 0 and states preview 40, blank 60, preview
    // 90, sharp 130 ms, the walk stops at 90: picture 90, final 130.
    qsizetype first = states_.size() - 1;
    while (first > 0 && showsSamePicture(states_.at(first - 1).blocks, last.blocks))
        --first;
    return Verdict{Outcome::shown, states_.at(first).since - pressTime_, last.since - pressTime_};
}

bool ScreenSettle::settled(qint64 time) const
{
    return verdict(time).outcome == Outcome::shown;
}

QByteArray ScreenSettle::currentBlocks() const
{
    if (!states_.isEmpty())
        return states_.last().blocks;
    return latest_.isNull() ? QByteArray() : blockMeans(latest_);
}

QByteArray ScreenSettle::blockMeans(const QImage &image)
{
    // The loop below reads scan lines as `QRgb`, which needs 32-bit pixels.
    const QImage pixels = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
        ? image
        : image.convertToFormat(QImage::Format_RGB32);
    // Division drops partial blocks at the right and bottom edges: 100×50 pixels give 6×3 blocks,
    // 54 bytes.
    const int columns = pixels.width() / blockSize;
    const int rows = pixels.height() / blockSize;
    QByteArray means(qsizetype(columns) * rows * 3, Qt::Uninitialized);
    char *out = means.data();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            int red = 0, green = 0, blue = 0;
            for (int y = row * blockSize; y < (row + 1) * blockSize; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y)) + column * blockSize;
                for (int x = 0; x < blockSize; ++x) {
                    red += qRed(line[x]);
                    green += qGreen(line[x]);
                    blue += qBlue(line[x]);
                }
            }
            // Adding half the count rounds to nearest: a sum of 384 over 256 pixels gives 2.
            constexpr int count = blockSize * blockSize;
            *out++ = char((red + count / 2) / count);
            *out++ = char((green + count / 2) / count);
            *out++ = char((blue + count / 2) / count);
        }
    }
    return means;
}

bool ScreenSettle::showsSamePicture(const QByteArray &blocks, const QByteArray &other)
{
    // A region smaller than one block has no means and matches nothing, not even itself.
    if (blocks.size() != other.size() || blocks.isEmpty())
        return false;
    qsizetype close = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        close += std::abs(int(uchar(blocks[i])) - int(uchar(other[i]))) <= closeLevels;
    return double(close) >= closeShare * double(blocks.size());
}

double ScreenSettle::blockDistance(const QByteArray &blocks, const QByteArray &other)
{
    if (blocks.size() != other.size() || blocks.isEmpty())
        return -1;
    qint64 sum = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        sum += std::abs(int(uchar(blocks[i])) - int(uchar(other[i])));
    return double(sum) / double(blocks.size());
}

bool ScreenSettle::isUniform(const QByteArray &blocks)
{
    // Channels are checked separately, so a plain red area is uniform. Empty input also passes, as
    // `high - low` is then -255.
    for (qsizetype channel = 0; channel < 3; ++channel) {
        int low = 255, high = 0;
        for (qsizetype i = channel; i < blocks.size(); i += 3) {
            low = std::min(low, int(uchar(blocks[i])));
            high = std::max(high, int(uchar(blocks[i])));
        }
        if (high - low > uniformLevels)
            return false;
    }
    return true;
}
