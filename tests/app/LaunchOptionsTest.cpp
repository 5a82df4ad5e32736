#include "app/LaunchOptions.h"

#include <gtest/gtest.h>

// The rows name only the fields they expect to differ from the defaults;
// g++ 12 warns about the others although they have default initialisers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct ParseCase
{
    const char *name;
    QStringList arguments; // after the program's name
    LaunchOptions expected;
};

void PrintTo(const ParseCase &row, std::ostream *out)
{
    *out << row.name;
}

class LaunchOptionsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LaunchOptionsParse, Reads)
{
    const LaunchOptions options =
        parseLaunchArguments(QStringList{QStringLiteral("ostrani")} + GetParam().arguments);
    const LaunchOptions &expected = GetParam().expected;
    EXPECT_EQ(options.showVersion, expected.showVersion);
    EXPECT_EQ(options.disableAnalytics, expected.disableAnalytics);
    EXPECT_EQ(options.skipModelDownloads, expected.skipModelDownloads);
    EXPECT_EQ(options.skipDefaultViewerPrompt, expected.skipDefaultViewerPrompt);
    EXPECT_EQ(options.forceDefaultViewerPrompt, expected.forceDefaultViewerPrompt);
    EXPECT_EQ(options.files, expected.files);
    EXPECT_EQ(options.unknownOptions, expected.unknownOptions);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaunchOptionsParse,
    ::testing::Values(
        ParseCase{"nothing", {}, {}},
        ParseCase{"version", {"--version"}, {.showVersion = true}},
        ParseCase{"files in order", {"b.jpg", "/tmp/a.png", "folder"},
                  {.files = {"b.jpg", "/tmp/a.png", "folder"}}},
        ParseCase{"flags among files", {"x.png", "--disable-analytics", "y.png", "--skip-model-downloads"},
                  {.disableAnalytics = true, .skipModelDownloads = true, .files = {"x.png", "y.png"}}},
        ParseCase{"a prompt flag takes its value", {"-QZSkipDefaultViewerPrompt", "YES", "photo.jpg"},
                  {.skipDefaultViewerPrompt = true, .files = {"photo.jpg"}}},
        ParseCase{"skip and force are both read",
                  {"-QZSkipDefaultViewerPrompt", "YES", "-QZForceDefaultViewerPrompt", "YES"},
                  {.skipDefaultViewerPrompt = true, .forceDefaultViewerPrompt = true}},
        ParseCase{"the last occurrence counts",
                  {"-QZForceDefaultViewerPrompt", "NO", "-QZForceDefaultViewerPrompt", "true"},
                  {.forceDefaultViewerPrompt = true}},
        ParseCase{"a name as the last argument is false",
                  {"-QZForceDefaultViewerPrompt", "YES", "a.jpg", "-QZForceDefaultViewerPrompt"},
                  {.files = {"a.jpg"}}},
        ParseCase{"a value that is no Boolean is false", {"-QZSkipDefaultViewerPrompt", "maybe"}, {}},
        ParseCase{"unknown options are listed and skipped", {"--frobnicate", "a.jpg", "-x", "--version"},
                  {.showVersion = true, .files = {"a.jpg"}, .unknownOptions = {"frobnicate", "x"}}},
        ParseCase{"a double dash ends the options", {"--disable-analytics", "--", "--version", "-x"},
                  {.disableAnalytics = true, .files = {"--version", "-x"}}}),
    [](const auto &info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

TEST(LaunchFlag, ReadsTheValueAsABoolean)
{
    const std::pair<const char *, bool> values[] = {
        {"YES", true}, {"yes", true}, {"True", true}, {"t", true}, {"1", true}, {"9", true},
        {"  Y", true}, {"NO", false}, {"false", false}, {"0", false}, {"", false}, {"-1", false},
        {"maybe", false},
    };
    for (const auto &[value, expected] : values) {
        EXPECT_EQ(launchFlag("-QZForceDefaultViewerPrompt",
                             {"ostrani", "-QZForceDefaultViewerPrompt", value}),
                  expected)
            << "value \"" << value << '"';
    }
}

} // namespace
