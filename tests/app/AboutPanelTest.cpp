// The About panel, the version text and the web site's language folders.

#include "app/AboutPanel.h"
#include "app/Website.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Expected addresses are built as this base, then a folder such as "ja/", then the page name, so
// the base has to keep its closing slash.
const QUrl site(QStringLiteral("https://example.test/"));

// An empty folder stands both for English and for no match. The row "de", "en-GB", "ja" tells the
// two apart: English counts as a hit and ends the search, so Japanese after it is not reached.
TEST(Website, PagesSitInTheFolderOfTheFirstPreferredLanguageTheSiteHas)
{
    const struct
    {
        const char *name;
        QStringList languages;
        const char *folder;
    } rows[] = {
        {"English", {"en-US"}, ""},
        {"Japanese", {"ja-JP", "en-US"}, "ja/"},
        {"Korean", {"ko"}, "ko/"},
        {"Chinese of China", {"zh-CN"}, "zh-hans/"},
        {"simplified Chinese script", {"zh-Hans-SG"}, "zh-hans/"},
        {"Chinese of Taiwan", {"zh-TW"}, "zh-hant/"},
        {"Chinese of Hong Kong", {"zh-HK"}, "zh-hant/"},
        {"traditional Chinese script", {"zh-Hant"}, "zh-hant/"},
        {"first language without pages", {"fr-FR", "ko-KR"}, "ko/"},
        {"English before Japanese", {"de", "en-GB", "ja"}, ""},
        {"no language with pages", {"fr", "de-DE"}, ""},
        {"no language at all", {}, ""},
        {"unreadable name", {"??", "ja"}, "ja/"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Website::languagePath(row.languages), QString::fromLatin1(row.folder));
        EXPECT_EQ(Website::pageURL(site, QStringLiteral("help"), row.languages),
                  QUrl(QStringLiteral("https://example.test/%1help/").arg(QString::fromLatin1(row.folder))));
    }
}

TEST(AboutPanel, OptionsFallBackForMissingValues)
{
    EXPECT_EQ(aboutPanelOptions({QStringLiteral("Ostrani Nightly"), QStringLiteral("1.2"), QStringLiteral("345")},
                                site, {QStringLiteral("ja")}),
              (AboutPanelOptions{"Ostrani Nightly", "1.2", "345", QUrl(QStringLiteral("https://example.test/ja/"))}));
    // With no values given, the name gets a default while version and build become empty strings,
    // and English leaves the site address as it is.
    EXPECT_EQ(aboutPanelOptions({}, site, {QStringLiteral("en")}),
              (AboutPanelOptions{"Brevlo", "", "", site}));

    EXPECT_EQ(aboutVersionString({std::nullopt, QStringLiteral("1.2"), QStringLiteral("345")}),
              QStringLiteral("Version 1.2 (345)"));
    // Missing parts leave the fixed text standing, hence two spaces: one on each side of the empty
    // version.
    EXPECT_EQ(aboutVersionString({}), QStringLiteral("Version  ()"));
}

TEST(AboutPanel, ShowsTheNameTheVersionAndALinkToTheSite)
{
    const AboutPanelOptions options =
        aboutPanelOptions({std::nullopt, QStringLiteral("0.4.1"), QStringLiteral("0.4.1")}, site,
                          {QStringLiteral("ko-KR")});
    AboutPanel panel(options);
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("About Ostrani"));
    EXPECT_EQ(panel.nameLabel().text(), QStringLiteral("Brevlo"));
    EXPECT_EQ(panel.versionLabel().text(), QStringLiteral("Version 0.4.1 (0.4.1)"));
    EXPECT_EQ(panel.linkLabel().text(),
              QStringLiteral("<a href=\"https://example.test/ko/\">https://example.test/ko/</a>"));
    // A QLabel opens a clicked link itself only with this property set; otherwise it just emits a
    // signal.
    EXPECT_TRUE(panel.linkLabel().openExternalLinks());
}

} // namespace
