/*
 * Supplies property list bytes to tests in three ways: a fixed sample kept as hex, a binary list
 * assembled from objects the caller has already encoded, and an XML wrapper around a given body.
 * The binary builder only lays the objects out and does not check them, so a test can also pass
 * malformed ones.
 */
#include "support/PropertyListFixtures.h"

QByteArray PropertyListFixtures::independentBinary()
{
    return QByteArray::fromHex(
        "62706c6973743030d80102030405060708090a0b0c0d1220215e61736b4265666f726554726173685b64656661756c7456"
        "6965775f1012657261736542727573684469616d657465725f100f66696c6d7374726970486569676874546c6973745b6d"
        "61726b75705374796c65546e616d655a756e6b6e6f776e4b6579085447726964102823405e200000000000a40e0f101110"
        "0113fffffffffffffffe09420001d7131415161718190e1a1b1c1d1e1f55616c70686159626c6f636b53697a6554626c75"
        "6558666f6e7453697a6555677265656e596c696e65576964746853726564100c10001012233fe00000000000001003233f"
        "f000000000000065005a006f00eb00202713517800080019002800340049005b0060006c0071007c007d00820084008d00"
        "920094009d009e00a100b000b600c000c500ce00d400de00e200e400e600e800f100f300fc010700000000000002010000"
        "00000000002200000000000000000000000000000109");
}

QByteArray PropertyListFixtures::binary(const QList<QByteArray> &objects, int top)
{
    QByteArray bytes("bplist00");
    QList<int> offsets;
    for (const QByteArray &object : objects) {
        // Offsets count from the start of the file, so the first object is at 8, just after the
        // header.
        offsets.append(int(bytes.size()));
        bytes += object;
    }
    const qint64 tableOffset = bytes.size();
    for (int offset : offsets) {
        // Each offset takes two bytes, high byte first: 300 becomes 01 2C. An offset above 65535
        // would lose its upper bits.
        bytes.append(char((offset >> 8) & 0xFF));
        bytes.append(char(offset & 0xFF));
    }
    auto appendBigEndian = [&bytes](quint64 value) {
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xFF));
    };
    // The trailer is 32 bytes: six zeros, two size bytes and three eight-byte numbers.
    bytes.append(QByteArray(6, '\0'));
    bytes.append(char(2)); // offset size
    bytes.append(char(1)); // reference size
    appendBigEndian(quint64(objects.size()));
    appendBigEndian(quint64(top));
    appendBigEndian(quint64(tableOffset));
    return bytes;
}

QByteArray PropertyListFixtures::xml(const QByteArray &body)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n")
        + body + "\n</plist>\n";
}
