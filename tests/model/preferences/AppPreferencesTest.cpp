/*
 * Checks how AppPreferences loads its settings from a UserDefaults suite, publishes them and
 * writes them back. The fixture seeds a JSON file in a temporary folder, and the tests build an
 * AppPreferences over it and compare two views: the getters gathered into one map, and the JSON
 * parsed again from disk. The disk view goes round the suite, so a write check passes only if the
 * value reached the file before the setter returned. Later tests share one suite between two
 * objects, walk the welcome through its stages, use the test mode's own suite, and pin the raw
 * texts and the MarkupStyle coding.
 */
#include "model/preferences/AppPreferences.h"
#include "model/preferences/MarkupStyle.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every published setting under its key, enumerations as their raw texts and
// the folder as its local path.
QVariantMap published(const AppPreferences &preferences)
{
    // One map lets a single comparison cover all fifteen settings and makes a failure print them
    // together. The erase brush diameter is left out because it may have no value, so the tests
    // check it separately.
    return {
        {"welcomeProgress", preferences.welcomeProgress().rawValue()},
        {"analyticsEnabled", preferences.analyticsEnabled()},
        {"defaultView", preferences.defaultView().rawValue()},
        {"scrollWheelAction", preferences.scrollWheelAction().rawValue()},
        {"canvasBackground", preferences.canvasBackground().rawValue()},
        {"askBeforeTrash", preferences.askBeforeTrash()},
        {"askBeforeCompressionOverwrite", preferences.askBeforeCompressionOverwrite()},
        {"preserveMetadata", preferences.preserveMetadata()},
        {"defaultCompressionOutput", preferences.defaultCompressionOutput().rawValue()},
        {"defaultCompressionFolder", preferences.defaultCompressionFolder().toLocalFile()},
        {"includeLocation", preferences.includeLocation()},
        {"hasPromptedForDefaultViewer", preferences.hasPromptedForDefaultViewer()},
        {"suppressDefaultViewerPrompt", preferences.suppressDefaultViewerPrompt()},
        {"showsFilmstrip", preferences.showsFilmstrip()},
        {"filmstripHeight", preferences.filmstripHeight()},
    };
}

// The comparison is for the whole map, so a setting added to published() needs an entry here and
// in the two full maps written out in the tests below.
const QVariantMap defaultValues{
    {"welcomeProgress", "new"}, {"analyticsEnabled", true}, {"defaultView", "Viewer"},
    {"scrollWheelAction", "navigate"}, {"canvasBackground", "System"}, {"askBeforeTrash", true},
    {"askBeforeCompressionOverwrite", true}, {"preserveMetadata", true},
    {"defaultCompressionOutput", "Overwrite Originals"}, {"defaultCompressionFolder", ""},
    {"includeLocation", false}, {"hasPromptedForDefaultViewer", false}, {"suppressDefaultViewerPrompt", false},
    {"showsFilmstrip", true}, {"filmstripHeight", 0.0},
};

// Each test gets its own fixture object and so its own folder, which keeps stored values from
// leaking between tests. AppPreferences is built on a reference to the suite, so a test declares
// the suite first and it is destroyed last.
class AppPreferencesTest : public ::testing::Test
{
protected:
    // The suite and the disk checks must name the same file, so both take the path from here.
    QString path() const { return m_folder.filePath(QStringLiteral("standard.json")); }

    // A suite holding exactly `json`.
    std::unique_ptr<UserDefaults> suite(const QByteArray &json)
    {
        // Truncating removes what an earlier call left, and closing before atPath puts the bytes
        // in the file before the suite is made from it.
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        file.close();
        return UserDefaults::atPath(path());
    }

    QJsonObject onDisk() const
    {
        QFile file(path());
        // A missing file gives the same empty object as a file holding {}, so an emptiness check
        // cannot tell the two apart.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The folder and the JSON file in it are deleted when the fixture is destroyed.
    QTemporaryDir m_folder;
};

TEST_F(AppPreferencesTest, AnEmptyStoreGivesTheDefaults)
{
    auto defaults = suite("{}");
    const AppPreferences preferences(*defaults);
    EXPECT_EQ(published(preferences), defaultValues);
    EXPECT_FALSE(preferences.hasPendingWelcomeAnimation());
    // The diameter has no default number: without a stored value the getter returns an empty
    // optional, not zero.
    EXPECT_FALSE(preferences.eraseBrushDiameter());
    EXPECT_TRUE(preferences.temporaryDomain().isEmpty());
    // Reading never writes.
    EXPECT_TRUE(onDisk().isEmpty());
}

TEST_F(AppPreferencesTest, StoredValuesAreRead)
{
    // Each stored value differs from its default, so a getter that ignored the store and fell back
    // would show up as a mismatch.
    auto defaults = suite(R"({"welcomeProgress": "presented", "analyticsEnabled": false, "defaultView": "Grid",
        "scrollWheelAction": "zoom", "canvasBackground": "Dark", "askBeforeTrash": false,
        "askBeforeCompressionOverwrite": false, "preserveMetadata": false,
        "defaultCompressionOutput": "Add _compressed", "defaultCompressionFolder": "/a/b",
        "includeLocation": true, "hasPromptedForDefaultViewer": true, "suppressDefaultViewerPrompt": true,
        "showsFilmstrip": false, "filmstripHeight": 144.5, "eraseBrushDiameter": 60})");
    const AppPreferences preferences(*defaults);
    // The folder is stored as "/a/b" but published as "/a/b/", because the getter returns it as a
    // directory URL. The other values come back as they were stored.
    EXPECT_EQ(published(preferences), (QVariantMap{
        {"welcomeProgress", "presented"}, {"analyticsEnabled", false}, {"defaultView", "Grid"},
        {"scrollWheelAction", "zoom"}, {"canvasBackground", "Dark"}, {"askBeforeTrash", false},
        {"askBeforeCompressionOverwrite", false}, {"preserveMetadata", false},
        {"defaultCompressionOutput", "Add _compressed"}, {"defaultCompressionFolder", "/a/b/"},
        {"includeLocation", true}, {"hasPromptedForDefaultViewer", true}, {"suppressDefaultViewerPrompt", true},
        {"showsFilmstrip", false}, {"filmstripHeight", 144.5}}));
    EXPECT_EQ(preferences.eraseBrushDiameter(), 60.0);
}

TEST_F(AppPreferencesTest, UnrecognisedAndWronglyTypedValuesGiveTheDefaults)
{
    // Texts must match in case, so "Presented", "grid" and "Selected folder" are refused. Types
    // are not converted either: askBeforeCompressionOverwrite stored as 0 reads as the default
    // true, not as false, and the height "120" reads as 0. A relative folder path counts as no
    // folder.
    auto defaults = suite(R"({"welcomeProgress": "Presented", "analyticsEnabled": "no", "defaultView": "grid",
        "scrollWheelAction": "Zoom", "canvasBackground": 2, "askBeforeTrash": "false",
        "askBeforeCompressionOverwrite": 0, "preserveMetadata": null,
        "defaultCompressionOutput": "Selected folder", "defaultCompressionFolder": "relative/folder",
        "includeLocation": "yes", "suppressDefaultViewerPrompt": 1,
        "showsFilmstrip": "no", "filmstripHeight": "120", "eraseBrushDiameter": "60"})");
    const AppPreferences preferences(*defaults);
    EXPECT_EQ(published(preferences), defaultValues);
    EXPECT_FALSE(preferences.eraseBrushDiameter());
}

TEST_F(AppPreferencesTest, AStartedDefaultViewerPromptMeansTheWelcomeIsCompleted)
{
    // Only the prompt flag is stored, so the completed state must be derived from it. The disk
    // check below shows that the derived value is not written back: reading leaves the file as it
    // was.
    auto defaults = suite(R"({"hasPromptedForDefaultViewer": true})");
    const AppPreferences preferences(*defaults);
    EXPECT_EQ(preferences.welcomeProgress(), AppPreferences::WelcomeProgress::completed);
    EXPECT_FALSE(onDisk().contains(QStringLiteral("welcomeProgress")));
}

TEST_F(AppPreferencesTest, EverySetIsWrittenAtOnceAndSurvivesANewObject)
{
    auto defaults = suite("{}");
    {
        // The inner scope destroys this object before the values are read again, so nothing it
        // held only in memory can reach the second one.
        AppPreferences preferences(*defaults);
        preferences.setAnalyticsEnabled(false);
        // No event loop runs between the setter and this read, so a write that was put off to a
        // later turn would fail here.
        EXPECT_EQ(onDisk().value(QStringLiteral("analyticsEnabled")), QJsonValue(false));
        preferences.setDefaultView(AppPreferences::DefaultView::grid);
        EXPECT_EQ(onDisk().value(QStringLiteral("defaultView")), QJsonValue("Grid"));
        preferences.setScrollWheelAction(AppPreferences::ScrollWheelAction::zoom);
        preferences.setCanvasBackground(AppPreferences::CanvasBackground::light);
        preferences.setAskBeforeTrash(false);
        preferences.setAskBeforeCompressionOverwrite(false);
        preferences.setPreserveMetadata(false);
        preferences.setDefaultCompressionOutput(CompressionOutput::folder);
        preferences.setDefaultCompressionFolder(QUrl::fromLocalFile(QStringLiteral("/a/b")));
        // The stored path has no trailing slash, although the getter adds one, as the final map
        // shows.
        EXPECT_EQ(onDisk().value(QStringLiteral("defaultCompressionFolder")), QJsonValue("/a/b"));
        preferences.setIncludeLocation(true);
        preferences.setHasPromptedForDefaultViewer(true);
        preferences.setSuppressDefaultViewerPrompt(true);
        preferences.setShowsFilmstrip(false);
        preferences.setFilmstripHeight(150);
        EXPECT_EQ(onDisk().value(QStringLiteral("filmstripHeight")), QJsonValue(150.0));
        // From a new welcome this stores "presented" and also marks the animation as pending in
        // this object.
        preferences.beginWelcome();
    }
    auto reread = UserDefaults::atPath(path());
    const AppPreferences preferences(*reread);
    // The pending animation belongs to the object that began the welcome. Only the progress is
    // stored, so a new object sees "presented" with nothing left to animate.
    EXPECT_FALSE(preferences.hasPendingWelcomeAnimation());
    EXPECT_EQ(published(preferences), (QVariantMap{
        {"welcomeProgress", "presented"}, {"analyticsEnabled", false}, {"defaultView", "Grid"},
        {"scrollWheelAction", "zoom"}, {"canvasBackground", "Light"}, {"askBeforeTrash", false},
        {"askBeforeCompressionOverwrite", false}, {"preserveMetadata", false},
        {"defaultCompressionOutput", "Selected Folder"}, {"defaultCompressionFolder", "/a/b/"},
        {"includeLocation", true}, {"hasPromptedForDefaultViewer", true}, {"suppressDefaultViewerPrompt", true},
        {"showsFilmstrip", false}, {"filmstripHeight", 150.0}}));
    EXPECT_EQ(preferences.filmstripHeight(), 150);
}

TEST_F(AppPreferencesTest, SettingTheFolderToNoneRemovesItsKey)
{
    auto defaults = suite(R"({"defaultCompressionFolder": "/a/b"})");
    AppPreferences preferences(*defaults);
    // An empty URL removes the key instead of storing an empty text.
    preferences.setDefaultCompressionFolder(QUrl());
    EXPECT_TRUE(preferences.defaultCompressionFolder().isEmpty());
    EXPECT_FALSE(onDisk().contains(QStringLiteral("defaultCompressionFolder")));
    // A folder that is no local path is none too.
    preferences.setDefaultCompressionFolder(QUrl::fromLocalFile(QStringLiteral("/a/b")));
    // The key has just been put back by the set before, so its absence afterwards proves that the
    // web address cleared the folder and was not merely ignored.
    preferences.setDefaultCompressionFolder(QUrl(QStringLiteral("https://example.com/folder")));
    EXPECT_FALSE(onDisk().contains(QStringLiteral("defaultCompressionFolder")));
}

TEST_F(AppPreferencesTest, ASetIsPublishedBeforeItIsWrittenAndAlsoWhenUnchanged)
{
    auto defaults = suite(R"({"defaultView": "Viewer"})");
    AppPreferences preferences(*defaults);
    // The placeholder tells a missing signal from a stored value: if the signal never came,
    // looking up defaultView here would give an undefined value and the first check would fail.
    QJsonObject storedWhenPublished{{"unset", true}};
    // The lambda runs inside the emit, so it records what the file held at the moment the change
    // was published.
    QObject::connect(&preferences, &AppPreferences::defaultViewChanged, [&] { storedWhenPublished = onDisk(); });
    QSignalSpy written(defaults.get(), &UserDefaults::changed);
    preferences.setDefaultView(AppPreferences::DefaultView::viewer);
    EXPECT_EQ(storedWhenPublished.value(QStringLiteral("defaultView")), QJsonValue("Viewer"));
    // Setting the value already stored still publishes and still counts as one change of the
    // suite.
    EXPECT_EQ(written.count(), 1);
    preferences.setDefaultView(AppPreferences::DefaultView::grid);
    // At the second signal the file still held "Viewer", and by the time the setter returned it
    // held "Grid". Publishing therefore comes first and writing second, and a listener that reads
    // the file sees the old value.
    EXPECT_EQ(storedWhenPublished.value(QStringLiteral("defaultView")), QJsonValue("Viewer"));
    EXPECT_EQ(onDisk().value(QStringLiteral("defaultView")), QJsonValue("Grid"));
}

TEST_F(AppPreferencesTest, AChangeReachesASecondObjectOverTheSameSuite)
{
    auto defaults = suite("{}");
    // The two objects have only the suite in common, so whatever the second one learns must come
    // through it.
    AppPreferences settingsWindow(*defaults);
    AppPreferences workspace(*defaults);
    QSignalSpy backgrounds(&workspace, &AppPreferences::canvasBackgroundChanged);
    QSignalSpy filmstrips(&workspace, &AppPreferences::showsFilmstripChanged);
    QSignalSpy views(&workspace, &AppPreferences::defaultViewChanged);

    settingsWindow.setCanvasBackground(AppPreferences::CanvasBackground::dark);
    settingsWindow.setShowsFilmstrip(false);
    settingsWindow.setDefaultCompressionFolder(QUrl::fromLocalFile(QStringLiteral("/out")));
    EXPECT_EQ(workspace.canvasBackground(), AppPreferences::CanvasBackground::dark);
    EXPECT_FALSE(workspace.showsFilmstrip());
    EXPECT_EQ(workspace.defaultCompressionFolder().toLocalFile(), QStringLiteral("/out/"));
    // An assertion that stops the test is needed here, because the next line reads the first
    // recorded signal and would fail on an empty list.
    ASSERT_EQ(backgrounds.count(), 1);
    // The signal carries the new value as its argument, so a listener need not call the getter.
    EXPECT_EQ(backgrounds.at(0).at(0).value<AppPreferences::CanvasBackground>(), AppPreferences::CanvasBackground::dark);
    EXPECT_EQ(filmstrips.count(), 1);
    // Settings that did not change are not announced again.
    EXPECT_EQ(views.count(), 0);
}

TEST_F(AppPreferencesTest, TheWelcomeMovesOnlyForward)
{
    auto defaults = suite("{}");
    AppPreferences preferences(*defaults);
    preferences.beginWelcome();
    EXPECT_EQ(preferences.welcomeProgress(), AppPreferences::WelcomeProgress::presented);
    EXPECT_TRUE(preferences.hasPendingWelcomeAnimation());
    // Beginning again while the welcome is already presented must not lose the pending animation.
    preferences.beginWelcome();
    EXPECT_TRUE(preferences.hasPendingWelcomeAnimation());
    preferences.completeWelcome();
    EXPECT_FALSE(preferences.hasPendingWelcomeAnimation());
    EXPECT_EQ(onDisk().value(QStringLiteral("welcomeProgress")), QJsonValue("completed"));
    // Completed is the last stage: beginning after it changes neither the progress nor the
    // animation flag.
    preferences.beginWelcome();
    EXPECT_EQ(preferences.welcomeProgress(), AppPreferences::WelcomeProgress::completed);
    EXPECT_FALSE(preferences.hasPendingWelcomeAnimation());
}

TEST_F(AppPreferencesTest, TestModeUsesAPrivateSuiteRemovedAtTheEnd)
{
    // The test does not set this variable itself. It stops here if the variable is absent, before
    // an AppPreferences without a given suite is made.
    ASSERT_EQ(qEnvironmentVariable("OSTRANI_TEST_MODE"), QStringLiteral("1"));
    // The path is kept outside the scope because it is needed after the preferences are gone.
    QString privatePath;
    {
        AppPreferences preferences;
        ASSERT_TRUE(preferences.temporaryDomain().startsWith(QStringLiteral("app.ostrani.tests.preferences.")));
        EXPECT_NE(&preferences.defaults(), &UserDefaults::standard());
        preferences.setDefaultView(AppPreferences::DefaultView::grid);
        privatePath = preferences.defaults().filePath();
        EXPECT_TRUE(QFile::exists(privatePath));
        // The set must have gone to the private suite alone and left the shared standard one
        // untouched.
        EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("defaultView")));
    }
    // Destroying the preferences removes the private suite's file, so test runs leave none behind.
    EXPECT_FALSE(QFile::exists(privatePath));
}

TEST(AppPreferencesEnumerations, RawTextsMatchExactly)
{
    EXPECT_EQ(AppPreferences::DefaultView::fromRawValue(QStringLiteral("Grid")), AppPreferences::DefaultView::grid);
    EXPECT_FALSE(AppPreferences::DefaultView::fromRawValue(QStringLiteral("grid")));
    // The raw text differs from the case name here, because "new" is a reserved word in C++ and
    // cannot name a case.
    EXPECT_EQ(AppPreferences::WelcomeProgress(AppPreferences::WelcomeProgress::newWelcome).rawValue(), QStringLiteral("new"));
    EXPECT_EQ(AppPreferences::CanvasBackground(AppPreferences::CanvasBackground::dark).rawValue(), QStringLiteral("Dark"));
    EXPECT_EQ(CompressionOutput(CompressionOutput::suffix).rawValue(), QStringLiteral("Add _compressed"));
    EXPECT_EQ(CompressionOutput::fromRawValue(QStringLiteral("Overwrite Originals")), CompressionOutput::overwrite);
    EXPECT_FALSE(CompressionOutput::fromRawValue(QStringLiteral("overwrite")));
}

TEST(MarkupStyle, RoundTripsAndNeedsAllSevenNumbers)
{
    const MarkupStyle style{0.1, 0.2, 0.3, 0.4, 5, 18, 12};
    const QJsonObject encoded = encodeMarkupStyle(style);
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about the
    // order of the fields.
    EXPECT_EQ(encoded.keys(), (QStringList{"alpha", "blockSize", "blue", "fontSize", "green", "lineWidth", "red"}));
    EXPECT_EQ(decodeMarkupStyle(encoded), style);

    QJsonObject extra = encoded;
    // An additional number is ignored, while a missing one makes the whole style fail, with no
    // partly filled result.
    extra.insert(QStringLiteral("other"), 1);
    EXPECT_EQ(decodeMarkupStyle(extra), style);
    QJsonObject missing = encoded;
    missing.remove(QStringLiteral("blockSize"));
    EXPECT_FALSE(decodeMarkupStyle(missing));
    QJsonObject notNumber = encoded;
    // A value that is not a number spoils the style even under a key the style does not use.
    notNumber.insert(QStringLiteral("other"), QStringLiteral("x"));
    EXPECT_FALSE(decodeMarkupStyle(notNumber));
}

} // namespace
