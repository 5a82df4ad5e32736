/*
 * Checks the UpdateFeed functions that decide whether an update may be offered: version order, the
 * choice of the newest item, strict parsing, the addresses accepted and the signature over the raw
 * feed bytes. The feeds come from feedOf(), and the parsing test damages them by text replacement,
 * so it depends on the compact JSON that feedOf() writes. The signature test runs the openssl
 * program on temporary files, so that verifySignature() is measured against an independent signer.
 * The tests share no state and can run in any order.
 */
#include "system/UpdateFeed.h"

#include "UpdateTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(UpdateFeed, ComparesVersionsNumerically)
{
    struct Case
    {
        const char *left, *right;
        int sign;
    };
    for (const Case &c : {Case{"1.10", "1.9", 1}, Case{"1.0", "1", 0}, Case{"1.0.0.0", "1", 0}, Case{"2", "1.99.99", 1},
                          Case{"0.9.9", "1.0", -1}, Case{"10.0", "9.9", 1}}) {
        const int result = UpdateFeed::compareVersions(QString::fromLatin1(c.left), QString::fromLatin1(c.right));
        // Only the sign of the result matters: a result of 5 becomes 1 - 0 = 1 and one of -3
        // becomes 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.left << " vs " << c.right;
    }
}

TEST(UpdateFeed, NewestUpdateIsNeverADowngrade)
{
    QList<UpdateItem> items(3);
    // Both "1.2" and "1.10" are newer than the running 1.1, and a plain text comparison would pick
    // "1.2". With 1.10 running, the equal version is no update either.
    items[0].displayVersion = QStringLiteral("1.2");
    items[1].displayVersion = QStringLiteral("1.10");
    items[2].displayVersion = QStringLiteral("0.9");
    EXPECT_EQ(UpdateFeed::newestUpdate(items, QStringLiteral("1.1"))->displayVersion, QStringLiteral("1.10"));
    EXPECT_FALSE(UpdateFeed::newestUpdate(items, QStringLiteral("1.10")).has_value());
}

TEST(UpdateFeed, ParsesOnlyTheStrictForm)
{
    const QByteArray good = feedOf(QStringLiteral("2.0"), QUrl(QStringLiteral("https://example.org/a.tar")), "abc",
                                   QStringLiteral("https://example.org/notes"));
    const auto items = UpdateFeed::parse(good);
    // An assertion rather than an expectation, because the lines below index items[0].
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].archiveLength, 3);
    // The feed carries the digest as 64 hex digits; the parsed item holds the 32 decoded bytes.
    EXPECT_EQ(items[0].archiveSHA256.size(), 32);
    EXPECT_EQ(items[0].informationURL, QUrl(QStringLiteral("https://example.org/notes")));

    // Each replacement works on a copy, since replace() changes its object in place, and leaves
    // the rest of the feed valid so that one defect is tested at a time. If feedOf() changed its
    // spacing, a replacement would match nothing, the feed would parse and the row would fail. The
    // digest row puts one more 0 in front, which makes 65 hex digits.
    const QList<std::pair<const char *, QByteArray>> bad = {
        {"unknown key", QByteArray(good).replace("\"build\"", "\"extra\":1,\"build\"")},
        {"other format", QByteArray(good).replace("\"format\":1", "\"format\":2")},
        {"non-numeric version", QByteArray(good).replace("\"2.0\"", "\"2.0-beta\"")},
        {"fractional length", QByteArray(good).replace("\"length\":3", "\"length\":3.5")},
        {"zero length", QByteArray(good).replace("\"length\":3", "\"length\":0")},
        {"short digest", QByteArray(good).replace("\"sha256\":\"", "\"sha256\":\"0")},
        {"trailing bytes", good + "x"},
        {"missing url", QByteArray(good).replace("\"url\"", "\"link\"")},
        {"not an object", "[]"},
    };
    for (const auto &[name, feed] : bad)
        EXPECT_THROW(UpdateFeed::parse(feed), UpdateError) << name;
}

TEST(UpdateFeed, AllowsHttpsAndLoopbackHttpOnlyWithTheTestOption)
{
    struct Case
    {
        const char *url;
        bool withoutOption, withOption;
    };
    for (const Case &c : {Case{"https://example.org/feed.json", true, true},
                          Case{"http://127.0.0.1:8080/feed.json", false, true},
                          Case{"http://localhost:8080/feed.json", false, false},
                          Case{"http://example.org/feed.json", false, false},
                          Case{"ftp://example.org/feed.json", false, false},
                          Case{"file:///etc/passwd", false, false},
                          Case{"https://user@example.org/feed.json", false, false}}) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(UpdateFeed::isAllowedDownloadURL(url, false), c.withoutOption) << c.url;
        EXPECT_EQ(UpdateFeed::isAllowedDownloadURL(url, true), c.withOption) << c.url;
    }
    // Links to release notes follow a wider rule than downloads: plain http to a remote host
    // passes, while "https:" fails although its scheme is fine, as it names no host.
    EXPECT_TRUE(UpdateFeed::isOpenableInformationURL(QUrl(QStringLiteral("http://example.org/notes"))));
    for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/x", "https:"})
        EXPECT_FALSE(UpdateFeed::isOpenableInformationURL(QUrl(QString::fromLatin1(url)))) << url;
}

// The release script signs with openssl: its signatures verify, and one
// changed byte does not.
TEST(UpdateFeed, VerifiesSignaturesMadeByOpenssl)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir folder;
    auto path = [&](const char *name) { return folder.filePath(QString::fromLatin1(name)); };
    auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.start(openssl, arguments);
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    const QByteArray feed = feedOf(QStringLiteral("2.0"), QUrl(QStringLiteral("https://example.org/a.tar")), "abc");
    QFile feedFile(path("feed.json"));
    ASSERT_TRUE(feedFile.open(QIODevice::WriteOnly));
    feedFile.write(feed);
    // Closing flushes the buffered bytes, so the openssl process signs the whole feed.
    feedFile.close();
    ASSERT_TRUE(run({"genpkey", "-algorithm", "ed25519", "-out", path("key.pem")}));
    ASSERT_TRUE(run({"pkey", "-in", path("key.pem"), "-pubout", "-outform", "DER", "-out", path("public.der")}));
    ASSERT_TRUE(run({"pkeyutl", "-sign", "-rawin", "-inkey", path("key.pem"), "-in", path("feed.json"), "-out",
                     path("feed.json.sig")}));
    QFile der(path("public.der")), signature(path("feed.json.sig"));
    ASSERT_TRUE(der.open(QIODevice::ReadOnly) && signature.open(QIODevice::ReadOnly));
    // The DER form of an Ed25519 public key ends with the raw key, so the last 32 bytes drop the
    // header before it.
    const QByteArray publicKey = der.readAll().right(32);
    const QByteArray signatureBytes = signature.readAll();
    EXPECT_TRUE(UpdateFeed::verifySignature(feed, signatureBytes, publicKey));
    QByteArray changed = feed;
    // Flipping the lowest bit guarantees a different byte and keeps the length, so only the
    // content can make the verification fail.
    changed[10] = char(changed[10] ^ 1);
    EXPECT_FALSE(UpdateFeed::verifySignature(changed, signatureBytes, publicKey));
}

} // namespace
