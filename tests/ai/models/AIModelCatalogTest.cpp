/*
 * Checks how AIModelResource turns a JSON catalog of models into entries, and how AIModelState
 * derives its titles, progress text and fraction. Many table cases start from one valid document,
 * change a detail and state the outcome: accepted, refused as AIModelError::unavailable, or
 * refused as AIModelCatalogDecodingError. One parameterised test runs the whole table; separate
 * tests cover the order of entries, a missing resource and the AIModelState helpers. Each document
 * is built when its test runs, from a fresh copy, so no case sees another's changes.
 */
#include "ai/models/AIModelError.h"
#include "ai/models/AIModelResource.h"
#include "ai/models/AIModelState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Both hashes have 64 lower-case hex digits, and they differ from the first digit on, so an entry
// that got the other model's hash would show.
const QString eraseHash = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString enhanceHash = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

// The object key repeats the id, the version v1 and the hash held in the other fields. Changing
// one of those fields alone therefore also makes the key disagree with the entry.
QJsonObject entry(const QString &id, const QString &hash)
{
    return QJsonObject{{"id", id},
                       {"version", "v1"},
                       {"objectKey", QStringLiteral("models/%1/v1/%2.zip").arg(id, hash)},
                       {"packageName", "Model.mlpackage"},
                       {"bytes", 1000},
                       {"unpackedBytes", 2000},
                       {"sha256", hash}};
}

QJsonObject validCatalog()
{
    return QJsonObject{{"schemaVersion", 1},
                       {"models", QJsonArray{entry("erase", eraseHash), entry("enhance", enhanceHash)}}};
}

QJsonObject withFirstEntry(const std::function<void(QJsonObject &)> &change)
{
    QJsonObject catalog = validCatalog();
    // toArray and toObject return copies, so the changed entry has to be put back into the array
    // and the array back into the catalog. Without both steps the document would stay valid and a
    // refusal case would fail.
    QJsonArray models = catalog["models"].toArray();
    QJsonObject first = models[0].toObject();
    change(first);
    models[0] = first;
    catalog["models"] = models;
    return catalog;
}

enum class CatalogOutcome { accepted, unavailable, decodingError };

struct CatalogCase
{
    const char *name;
    std::function<QByteArray()> document;
    CatalogOutcome outcome;
};

QByteArray text(const QJsonObject &object) { return QJsonDocument(object).toJson(); }

// A field's JSON text replaced by hand: numbers Qt would write differently.
QByteArray withBytesText(const char *bytesText)
{
    // The placeholder number occurs nowhere else in the document, which matters because replace
    // changes every occurrence. With 1.5 the field becomes a fraction; with "1" in quotes it
    // becomes a JSON string.
    QByteArray document = text(withFirstEntry([](QJsonObject &e) { e["bytes"] = 424242; }));
    document.replace("424242", bytesText);
    return document;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const CatalogCase &c, std::ostream *os) { *os << c.name; }

class AIModelCatalogTable : public testing::TestWithParam<CatalogCase>
{
};

TEST_P(AIModelCatalogTable, AcceptsOrRefusesTheDocument)
{
    const CatalogCase &c = GetParam();
    switch (c.outcome) {
    case CatalogOutcome::accepted:
        EXPECT_NO_THROW(AIModelResource::decodeCatalog(c.document()));
        break;
    case CatalogOutcome::unavailable:
        // The caught error is compared by value, so an AIModelError of another kind fails the case
        // too. EXPECT_THROW, as used for decoding errors, looks at the type alone.
        try {
            AIModelResource::decodeCatalog(c.document());
            ADD_FAILURE() << "accepted";
        } catch (const AIModelError &error) {
            EXPECT_EQ(error, AIModelError::unavailable());
        }
        break;
    case CatalogOutcome::decodingError:
        EXPECT_THROW(AIModelResource::decodeCatalog(c.document()), AIModelCatalogDecodingError);
        break;
    }
}

// The two refusals divide by how far reading gets. A document whose fields can be read but break a
// rule is unavailable: bytes 0 is a proper integer, just out of range. One that cannot be turned
// into the expected types is a decoding error: 1.5, a quoted number, an unknown id, a missing key,
// or 2^63, which is one more than a signed 64-bit integer holds.
const CatalogCase catalogCases[] = {
    {"valid", [] { return text(validCatalog()); }, CatalogOutcome::accepted},
    {"schema version 2",
     [] {
         QJsonObject c = validCatalog();
         c["schemaVersion"] = 2;
         return text(c);
     },
     CatalogOutcome::unavailable},
    {"schema version 0",
     [] {
         QJsonObject c = validCatalog();
         c["schemaVersion"] = 0;
         return text(c);
     },
     CatalogOutcome::unavailable},
    {"two erase entries",
     [] {
         QJsonObject c = validCatalog();
         // Each entry is valid by itself; the repeated id is what gets the catalog refused.
         c["models"] = QJsonArray{entry("erase", eraseHash), entry("erase", eraseHash)};
         return text(c);
     },
     CatalogOutcome::unavailable},
    {"a third entry",
     [] {
         QJsonObject c = validCatalog();
         c["models"] = QJsonArray{entry("erase", eraseHash), entry("enhance", enhanceHash), entry("enhance", enhanceHash)};
         return text(c);
     },
     CatalogOutcome::unavailable},
    {"upper-case sha256",
     [] {
         // The key is rebuilt with the same upper-case digits, so key and hash still agree and the
         // letter case is left as the reason for refusal.
         return text(withFirstEntry([](QJsonObject &e) {
             e["sha256"] = eraseHash.toUpper();
             e["objectKey"] = QStringLiteral("models/erase/v1/%1.zip").arg(eraseHash.toUpper());
         }));
     },
     CatalogOutcome::unavailable},
    {"sha256 of 63 digits", [] { return text(withFirstEntry([](QJsonObject &e) { e["sha256"] = eraseHash.left(63); })); },
     CatalogOutcome::unavailable},
    {"version ending in a line feed",
     [] {
         // In many regular expression dialects "$" also matches just before a final line feed, so
         // a pattern ending that way would let this version through. The key carries the line feed
         // as well, to keep the two in agreement.
         return text(withFirstEntry([](QJsonObject &e) {
             e["version"] = "v1\n";
             e["objectKey"] = QStringLiteral("models/erase/v1\n/%1.zip").arg(eraseHash);
         }));
     },
     CatalogOutcome::unavailable},
    {"dotted version",
     [] {
         // The key follows the version here too, so the refusal comes from the dot and not from a
         // mismatch.
         return text(withFirstEntry([](QJsonObject &e) {
             e["version"] = "1.2";
             e["objectKey"] = QStringLiteral("models/erase/1.2/%1.zip").arg(eraseHash);
         }));
     },
     CatalogOutcome::unavailable},
    {"version of letters, digits, underscores and hyphens",
     [] {
         return text(withFirstEntry([](QJsonObject &e) {
             e["version"] = "v1_2-b";
             e["objectKey"] = QStringLiteral("models/erase/v1_2-b/%1.zip").arg(eraseHash);
         }));
     },
     CatalogOutcome::accepted},
    {"package name with a slash", [] { return text(withFirstEntry([](QJsonObject &e) { e["packageName"] = "a/B.mlpackage"; })); },
     CatalogOutcome::unavailable},
    {"package name of another extension", [] { return text(withFirstEntry([](QJsonObject &e) { e["packageName"] = "Model.mlmodel"; })); },
     CatalogOutcome::unavailable},
    {"package name with dots", [] { return text(withFirstEntry([](QJsonObject &e) { e["packageName"] = "My.Model-2_x.mlpackage"; })); },
     CatalogOutcome::accepted},
    {"object key differing in case",
     [] { return text(withFirstEntry([](QJsonObject &e) { e["objectKey"] = QStringLiteral("Models/erase/v1/%1.zip").arg(eraseHash); })); },
     CatalogOutcome::unavailable},
    {"object key with a leading slash",
     [] { return text(withFirstEntry([](QJsonObject &e) { e["objectKey"] = QStringLiteral("/models/erase/v1/%1.zip").arg(eraseHash); })); },
     CatalogOutcome::unavailable},
    {"bytes 0", [] { return text(withFirstEntry([](QJsonObject &e) { e["bytes"] = 0; })); }, CatalogOutcome::unavailable},
    {"unpacked bytes -1", [] { return text(withFirstEntry([](QJsonObject &e) { e["unpackedBytes"] = -1; })); }, CatalogOutcome::unavailable},
    {"bytes at the 64-bit limit", [] { return withBytesText("9223372036854775807"); }, CatalogOutcome::accepted},
    {"bytes 2^63", [] { return withBytesText("9223372036854775808"); }, CatalogOutcome::decodingError},
    {"bytes 1e20", [] { return withBytesText("1e20"); }, CatalogOutcome::decodingError},
    {"bytes 1.5", [] { return withBytesText("1.5"); }, CatalogOutcome::decodingError},
    {"bytes \"1\"", [] { return withBytesText("\"1\""); }, CatalogOutcome::decodingError},
    {"unknown id", [] { return text(withFirstEntry([](QJsonObject &e) { e["id"] = "remove"; })); }, CatalogOutcome::decodingError},
    {"missing key", [] { return text(withFirstEntry([](QJsonObject &e) { e.remove("packageName"); })); }, CatalogOutcome::decodingError},
    {"empty file", [] { return QByteArray(); }, CatalogOutcome::decodingError},
    {"malformed JSON", [] { return QByteArray("{\"schemaVersion\": 1,"); }, CatalogOutcome::decodingError},
};

INSTANTIATE_TEST_SUITE_P(Catalog, AIModelCatalogTable, testing::ValuesIn(catalogCases),
                         [](const testing::TestParamInfo<CatalogCase> &info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must be unique within the suite. Other characters
                             // become underscores: "bytes 1.5" turns into "bytes_1_5". The cast is
                             // needed because isalnum is undefined for negative char values.
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(AIModelCatalog, KeepsTheOrderOfTheFile)
{
    QJsonObject catalog = validCatalog();
    // The reverse of the order in validCatalog, so a decoder that sorted its entries or put erase
    // first would be noticed.
    catalog["models"] = QJsonArray{entry("enhance", enhanceHash), entry("erase", eraseHash)};
    const QList<AIModelResource> entries = AIModelResource::decodeCatalog(text(catalog));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, LocalAIModel::enhance);
    EXPECT_EQ(entries[1].id, LocalAIModel::erase);
    EXPECT_EQ(entries[1].bytes, 1000);
    EXPECT_EQ(entries[1].unpackedBytes, 2000);
    // The folder name joins the version and the first 16 of the hash's 64 digits with a hyphen.
    EXPECT_EQ(entries[1].versionFolderName(), QStringLiteral("v1-0123456789abcdef"));
}

TEST(AIModelCatalog, AMissingResourceIsUnavailable)
{
    try {
        // A path starting with ":/" points into Qt's compiled-in resources. Failing to open it is
        // reported with the same error as a catalog that breaks a rule.
        AIModelResource::loadCatalog(QStringLiteral(":/NoSuchCatalog.json"));
        ADD_FAILURE() << "loaded";
    } catch (const AIModelError &error) {
        EXPECT_EQ(error, AIModelError::unavailable());
    }
}

TEST(AIModelState, TitlesAndProgressText)
{
    EXPECT_EQ(AIModelState::title(AIModelState::Phase::installing), QStringLiteral("Preparing…"));
    EXPECT_EQ(AIModelState::title(AIModelState::Phase::failed), QStringLiteral("Download Failed"));
    EXPECT_EQ(AIModelState::title(AIModelState::Phase::checking), QString::fromUtf8("Checking\u2026"));
    EXPECT_TRUE(AIModelState::progressText(0, 0).contains(QStringLiteral(" / ")));
    // Megabytes are decimal: 1,200,000 / 1,000,000 gives 1.2, while dividing by 1,048,576 would
    // give 1.1.
    EXPECT_EQ(AIModelState::progressText(1'200'000, 3'400'000), QStringLiteral("1.2 MB / 3.4 MB"));
}

TEST(AIModelState, FractionDoneStaysWithinOne)
{
    // An unknown total of 0 gives 0 rather than a division by zero, and 50 of 20 is capped from
    // 2.5 to 1. The results are exact in binary, so plain equality works. The extra parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((AIModelState{AIModelState::Phase::downloading, 5, 0, {}}.fractionDone()), 0.0);
    EXPECT_EQ((AIModelState{AIModelState::Phase::downloading, 50, 20, {}}.fractionDone()), 1.0);
    EXPECT_EQ((AIModelState{AIModelState::Phase::downloading, 5, 20, {}}.fractionDone()), 0.25);
}

} // namespace
