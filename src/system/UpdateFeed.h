#pragma once

#include "system/UpdateTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The update feed: a JSON document of our own, signed with Ed25519, the
// signature's 64 raw bytes in a file beside it ("<feed>.sig"):
//
//     {"format": 1, "items": [{"version": "1.2.0", "build": "120",
//       "url": "https://…/ostrani-1.2.0.tar.xz", "length": 123456,
//       "sha256": "<64 hexadecimal digits>", "informationURL": "https://…"}]}
//
// "informationURL" is optional; every other key is required and no other is
// accepted.
namespace UpdateFeed {

// The largest feed accepted, in bytes.
constexpr qint64 maximumSize = 1 << 20;

// True when `signature` is the Ed25519 signature of `feed` by the holder of
// `publicKey` (32 raw bytes). False for keys or signatures of a wrong size.
bool verifySignature(const QByteArray &feed, const QByteArray &signature, const QByteArray &publicKey);

// The items of a feed. Throws UpdateError for a feed over maximumSize, one
// that is not strict JSON of the form above, or a version that is not
// numeric.
QList<UpdateItem> parse(const QByteArray &feed);

// Compares dotted numeric versions ("1.10" > "1.9"; missing parts count as
// 0): negative, 0 or positive.
int compareVersions(const QString &left, const QString &right);

// The newest item strictly newer than `runningVersion`; none when there is
// none (never a downgrade).
std::optional<UpdateItem> newestUpdate(const QList<UpdateItem> &items, const QString &runningVersion);

// Whether the engine may fetch `url`: https with a host, or plain http to
// 127.0.0.1 when `allowsLoopbackHttp` (the test option).
bool isAllowedDownloadURL(const QUrl &url, bool allowsLoopbackHttp);

// Whether an information page may be opened: http or https with a host.
bool isOpenableInformationURL(const QUrl &url);

} // namespace UpdateFeed
