/*
 * Collects frame delays and the loop count by stepping from block to block, using the stored
 * lengths to reach the next one. gif() works on bytes already in memory; apng() and webp() read
 * just the headers and the few fields they need through SourceFile. A failed read ends the walk
 * without an error, and the caller gets the timing gathered up to there.
 */
#include "platform/ContainerTiming.h"

#include "platform/SourceFile.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Bounds on what one walk reads, against files made of endless tiny chunks.
constexpr int maximumChunks = 1'000'000;
constexpr int maximumFrames = 100'000;

} // namespace

namespace ContainerTiming {

AnimationTiming gif(const QByteArray &file)
{
    AnimationTiming timing;
    const auto *p = reinterpret_cast<const unsigned char *>(file.constData());
    const size_t size = size_t(file.size());
    if (size < 13 || std::memcmp(p, "GIF", 3) != 0)
        return timing;
    size_t offset = 13;
    // The low three bits give the colour table's size: a value of 7 means 2^8 = 256 entries of 3
    // bytes, so the blocks start at 13 + 768 = 781.
    if (p[10] & 0x80)
        offset += 3u * (1u << ((p[10] & 0x07) + 1));
    double pendingDelay = 0;
    // Sub-blocks are a length byte followed by that many bytes, ended by a zero length. In a
    // truncated file the result lies past the end, which stops the main loop.
    auto skipSubBlocks = [&](size_t at) -> size_t {
        while (at < size && p[at] != 0)
            at += size_t(p[at]) + 1;
        return at + 1;
    };
    while (offset < size) {
        const unsigned char introducer = p[offset];
        if (introducer == 0x3b)
            break;
        if (introducer == 0x21 && offset + 2 < size) {
            const unsigned char label = p[offset + 1];
            const size_t blockStart = offset + 2;
            if (label == 0xf9 && blockStart + 5 <= size && p[blockStart] >= 4) {
                // blockStart is at the size byte and the flags follow it, so the delay sits two
                // bytes on; 0A 00 reads as 10, or 0.1 s.
                pendingDelay = double(qFromLittleEndian<quint16>(p + blockStart + 2)) / 100.0;
            } else if (label == 0xff && blockStart + 12 <= size && p[blockStart] == 11
                       && (std::memcmp(p + blockStart + 1, "NETSCAPE2.0", 11) == 0
                           || std::memcmp(p + blockStart + 1, "ANIMEXTS1.0", 11) == 0)) {
                const size_t sub = blockStart + 12;
                if (sub + 4 <= size && p[sub] >= 3 && p[sub + 1] == 1)
                    timing.loopCount = qFromLittleEndian<quint16>(p + sub + 2);
            }
            offset = skipSubBlocks(blockStart);
        } else if (introducer == 0x2c && offset + 10 <= size) {
            timing.delays.push_back(pendingDelay);
            // A delay applies to one image only, so a following image without its own control
            // extension gets 0.
            pendingDelay = 0;
            size_t at = offset + 10;
            if (p[offset + 9] & 0x80)
                at += 3u * (1u << ((p[offset + 9] & 0x07) + 1));
            offset = skipSubBlocks(at + 1); // past the LZW minimum code size
        } else {
            break;
        }
    }
    return timing;
}

AnimationTiming apng(const SourceFile &file)
{
    AnimationTiming timing;
    bool animated = false;
    qint64 offset = 8;
    for (int chunk = 0; chunk < maximumChunks && offset + 12 <= file.size(); ++chunk) {
        unsigned char header[8];
        if (!file.readAt(offset, header, sizeof header))
            break;
        const quint32 length = qFromBigEndian<quint32>(header);
        const char *type = reinterpret_cast<const char *>(header + 4);
        if (std::memcmp(type, "acTL", 4) == 0 && length == 8 && !animated) {
            unsigned char control[8];
            if (!file.readAt(offset + 8, control, sizeof control))
                break;
            animated = true;
            timing.declaredFrames = int(std::min<quint32>(qFromBigEndian<quint32>(control), maximumFrames));
            timing.loopCount = int(std::min<quint32>(qFromBigEndian<quint32>(control + 4), 0x7fffffff));
        } else if (std::memcmp(type, "fcTL", 4) == 0 && length == 26 && animated) {
            unsigned char delay[4]; // delay_num and delay_den, after sequence, size and offset
            if (!file.readAt(offset + 8 + 20, delay, sizeof delay))
                break;
            const quint16 numerator = qFromBigEndian<quint16>(delay);
            const quint16 denominator = qFromBigEndian<quint16>(delay + 2);
            timing.delays.push_back(double(numerator) / double(denominator == 0 ? 100 : denominator));
            if (int(timing.delays.size()) >= timing.declaredFrames)
                break;
        } else if (std::memcmp(type, "IDAT", 4) == 0 && !animated) {
            break; // acTL must come before the image data
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        // Length, type and checksum take 12 bytes around the data: a 13-byte chunk at offset 8
        // leads to 8 + 25 = 33. Widening to 64 bits keeps a huge length from wrapping.
        offset += qint64(length) + 12;
    }
    if (!animated)
        return {};
    return timing;
}

AnimationTiming webp(const SourceFile &file)
{
    AnimationTiming timing;
    unsigned char header[16];
    if (file.size() < 20 || !file.readAt(0, header, 12) || std::memcmp(header, "RIFF", 4) != 0
        || std::memcmp(header + 8, "WEBP", 4) != 0)
        return timing;
    // The RIFF size leaves out the first 8 bytes: 1000 stored means the data ends at 1008, or at
    // the end of a shorter file.
    const qint64 end = std::min<qint64>(file.size(), qint64(qFromLittleEndian<quint32>(header + 4)) + 8);
    qint64 offset = 12;
    while (offset + 8 <= end && timing.delays.size() < size_t(maximumFrames)) {
        if (!file.readAt(offset, header, 8))
            break;
        const quint32 length = qFromLittleEndian<quint32>(header + 4);
        if (std::memcmp(header, "ANIM", 4) == 0 && length >= 6) {
            if (!file.readAt(offset + 8, header + 8, 6))
                break;
            // The six bytes were read to header + 8: four of background colour, then the loop
            // count at header + 12.
            timing.loopCount = qFromLittleEndian<quint16>(header + 12);
        } else if (std::memcmp(header, "ANMF", 4) == 0 && length >= 16) {
            unsigned char frame[16];
            if (!file.readAt(offset + 8, frame, sizeof frame))
                break;
            const quint32 duration = qFromLittleEndian<quint32>(frame + 12) & 0xffffff; // 24 bits, then flags
            timing.delays.push_back(double(duration) / 1000.0);
        }
        // Chunks are padded to an even length, so 17 bytes of data move the offset by 8 + 17 + 1 =
        // 26.
        offset += 8 + qint64(length) + (length & 1);
    }
    return timing;
}

} // namespace ContainerTiming
