/*
 * Checks how a command line becomes launch options, how the text after a flag is read as a
 * Boolean, and how the operands become a request to an instance of the program. The table rows go
 * through parseLaunchArguments and are compared field by field. The last test passes the same
 * parser's result on to launchRequest, with a temporary folder as the base for relative paths. The
 * functions are called directly, so the program itself is not started here.
 */
#include "app/LaunchOptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

// The rows name only the fields they expect to differ from the defaults;
// g++ 12 warns about the others although they have default initialisers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Stays an aggregate, because the rows below fill it with braces and name the fields of
// LaunchOptions in them.
struct ParseCase
{
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and spaces.
    const char *name;
    QStringList arguments; // after the program's name
    LaunchOptions expected;
};

// GoogleTest finds this by the namespace of its argument, so it must stay in the namespace of
// ParseCase. Without it a failure would print the row as raw bytes.
void PrintTo(const ParseCase &row, std::ostream *out)
{
    *out << row.name;
}

class LaunchOptionsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LaunchOptionsParse, Reads)
{
    // The parser expects the program's name as the first entry and must not count it as a file.
    // The rows leave it out.
    const LaunchOptions options =
        parseLaunchArguments(QStringList{QStringLiteral("ostrani")} + GetParam().arguments);
    const LaunchOptions &expected = GetParam().expected;
    // Compared one by one, so that a failure names the field that is wrong. A field added to
    // LaunchOptions goes unchecked until it has a line here.
    EXPECT_EQ(options.showHelp, expected.showHelp);
    EXPECT_EQ(options.showVersion, expected.showVersion);
    EXPECT_EQ(options.disableAnalytics, expected.disableAnalytics);
    EXPECT_EQ(options.skipModelDownloads, expected.skipModelDownloads);
    EXPECT_EQ(options.skipDefaultViewerPrompt, expected.skipDefaultViewerPrompt);
    EXPECT_EQ(options.forceDefaultViewerPrompt, expected.forceDefaultViewerPrompt);
    EXPECT_EQ(options.serviceAction, expected.serviceAction);
    EXPECT_EQ(options.files, expected.files);
    EXPECT_EQ(options.unknownOptions, expected.unknownOptions);
}

// Designated initialisers must follow the order in which LaunchOptions declares its fields. In the
// row "a name as the last argument is false" the flag is first YES and then stands last with no
// value, so the later, empty occurrence turns it off.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchOptionsParse,
    ::testing::Values(
        ParseCase{"nothing", {}, {}},
        ParseCase{"version", {"--version"}, {.showVersion = true}},
        ParseCase{"help", {"--help", "a.jpg"}, {.showHelp = true, .files = {"a.jpg"}}},
        ParseCase{"short help and version", {"-h", "-v"}, {.showHelp = true, .showVersion = true}},
        ParseCase{"help with the toolkit options", {"--help-all"}, {.showHelp = true}},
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
        ParseCase{"a service action", {"--service=compress", "a.jpg", "b"},
                  {.serviceAction = "compress", .files = {"a.jpg", "b"}}},
        ParseCase{"a service action as the next argument", {"--service", "erase", "a.jpg"},
                  {.serviceAction = "erase", .files = {"a.jpg"}}},
        ParseCase{"a double dash ends the options", {"--disable-analytics", "--", "--version", "-x"},
                  {.disableAnalytics = true, .files = {"--version", "-x"}}}),
    [](const auto &info) {
        // GoogleTest allows only letters, digits and underscores in these names: "short help and
        // version" becomes "short_help_and_version".
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

TEST(LaunchFlag, ReadsTheValueAsABoolean)
{
    // Case does not matter and leading spaces are skipped, so "  Y" is true. A digit other than 0
    // is true, as "9" shows, but "-1" is false, and so are empty text and unknown words.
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

TEST(LaunchRequest, TakesOnlyLocalFilesAndFoldersMadeAbsolute)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Opening it for writing creates an empty file, which is enough: only its kind and path count
    // here.
    QFile photo(folder.filePath("photo.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(folder.path()).mkdir("album"));
    // A pipe exists but is neither a file nor a folder, so it tells a refusal by kind from one for
    // a missing path. Opening it to read would block while nothing writes to it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath("pipe")).constData(), 0600), 0);
    const auto request = [&](const QStringList &arguments) {
        return launchRequest(parseLaunchArguments(QStringList{"ostrani"} + arguments), folder.path());
    };
    using Verb = InstanceRequest::Verb;

    // "./album/../album" must come out as the plain path of the album, and the refused operands
    // must keep the order in which they were given.
    const LaunchRequest open = request({"photo.jpg", "./album/../album", "pipe", "missing.jpg", "/dev/null"});
    EXPECT_EQ(open.request.verb, Verb::open);
    EXPECT_EQ(open.request.paths, QStringList({folder.filePath("photo.jpg"), folder.filePath("album")}));
    EXPECT_EQ(open.refusedOperands, QStringList({"pipe: not a regular file or folder",
                                                 "missing.jpg: No such file or directory",
                                                 "/dev/null: not a regular file or folder"}));
    // The launch that is the running program asks for them all the same.
    EXPECT_EQ(open.requestedPaths, QStringList({folder.filePath("photo.jpg"), folder.filePath("album"),
                                                folder.filePath("pipe"), folder.filePath("missing.jpg"), "/dev/null"}));
    // A launch with nothing usable to open still brings the program forward.
    EXPECT_EQ(request({}).request.verb, Verb::reopen);
    // Both operands are refused, yet only the missing file has a path that can be asked for, hence
    // two refusals and one requested path.
    const LaunchRequest nothing = request({"missing.jpg", ""});
    EXPECT_EQ(nothing.request.verb, Verb::reopen);
    EXPECT_EQ(nothing.refusedOperands.size(), 2);
    EXPECT_EQ(nothing.requestedPaths, QStringList{folder.filePath("missing.jpg")}) << "an empty operand names nothing";
    // A service action is asked for even with no files: its provider says what is missing.
    const LaunchRequest service = request({"--service=compress", "photo.jpg"});
    EXPECT_EQ(service.request,
              (InstanceRequest{Verb::service, "compress", {folder.filePath("photo.jpg")}, {}}));
    // Without files the verb stays service and does not fall back to reopen, as it does for a
    // plain launch.
    EXPECT_EQ(request({"--service=resize"}).request, (InstanceRequest{Verb::service, "resize", {}, {}}));
}

} // namespace
