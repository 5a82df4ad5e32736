/*
 * Checks the one-time copy of settings from a container's property list into a UserDefaults suite.
 * A test puts a former file in place, or none, calls migrateContainerPreferences and compares the
 * JSON on disk with what should have been taken. A return of true means that a list was merged.
 * The marker key decides whether the step runs again: it is set after a merge and also when there
 * is no file, but not when a file is refused, so a refused file gets another try.
 */
#include "model/preferences/AppPreferences.h"
#include "model/preferences/PreferencesMigration.h"

#include "platform/UserDefaults.h"
#include "support/PropertyListFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The key is spelled out here so that changing it in the migration fails these tests. A different
// key would let the step run again over settings already migrated.
const QString marker = QStringLiteral("BrevloDirectDistributionPreferencesMigrated");

// The temporary folder plays the part of the home folder, so the suite and the container both lie
// inside it and real settings are not touched.
class PreferencesMigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_defaults = UserDefaults::atPath(m_folder.filePath(QStringLiteral("standard.json")));
        // This only computes the path. No former file exists until a test writes one.
        m_formerFile = containerPreferencesPath(m_folder.path(), QStringLiteral("app.ostrani"));
    }

    void writeFormerFile(const QByteArray &bytes)
    {
        // The container folders do not exist yet and must be made first. A failed assertion here
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(m_formerFile).absolutePath()));
        QFile file(m_formerFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QJsonObject onDisk() const
    {
        QFile file(m_defaults->filePath());
        // A suite file that was never written reads as an empty object.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
    QString m_formerFile;
};

TEST_F(PreferencesMigrationTest, TheFormerFileLivesInTheContainer)
{
    EXPECT_EQ(containerPreferencesPath(QStringLiteral("/home/u"), QStringLiteral("app.ostrani")),
              QStringLiteral("/home/u/Library/Containers/app.ostrani/Data/Library/Preferences/app.ostrani.plist"));
}

TEST_F(PreferencesMigrationTest, WithoutAFormerFileOnlyTheMarkerIsWrittenOnce)
{
    // False here means that nothing was merged, not that nothing was written: the marker is stored
    // all the same.
    EXPECT_FALSE(migrateContainerPreferences(m_formerFile, *m_defaults));
    EXPECT_EQ(onDisk(), (QJsonObject{{marker, true}}));
    // A file that appears later is not taken any more.
    writeFormerFile(PropertyListFixtures::independentBinary());
    EXPECT_FALSE(migrateContainerPreferences(m_formerFile, *m_defaults));
    EXPECT_EQ(onDisk(), (QJsonObject{{marker, true}}));
}

TEST_F(PreferencesMigrationTest, ABinaryListMergesItsKnownKeysOnce)
{
    // The value from the list must win over this one, so "Viewer" becomes "Grid", while
    // showsFilmstrip must still be false after the merge.
    m_defaults->set(QStringLiteral("defaultView"), QStringLiteral("Viewer"));
    m_defaults->set(QStringLiteral("showsFilmstrip"), false);
    writeFormerFile(PropertyListFixtures::independentBinary());

    EXPECT_TRUE(migrateContainerPreferences(m_formerFile, *m_defaults));
    const QJsonObject stored = onDisk();
    EXPECT_EQ(stored.value(QStringLiteral("defaultView")), QJsonValue("Grid"));
    EXPECT_EQ(stored.value(QStringLiteral("askBeforeTrash")), QJsonValue(false));
    EXPECT_EQ(stored.value(QStringLiteral("filmstripHeight")), QJsonValue(120.5));
    EXPECT_EQ(stored.value(QStringLiteral("eraseBrushDiameter")), QJsonValue(40.0));
    // A nested dictionary is copied as a nested object, with its numbers intact.
    EXPECT_EQ(stored.value(QStringLiteral("markupStyle")).toObject().value(QStringLiteral("green")), QJsonValue(0.5));
    EXPECT_EQ(stored.value(QStringLiteral("showsFilmstrip")), QJsonValue(false));
    EXPECT_EQ(stored.value(marker), QJsonValue(true));
    // Unknown keys stay behind.
    EXPECT_FALSE(stored.contains(QStringLiteral("unknownKey")));
    EXPECT_FALSE(stored.contains(QStringLiteral("name")));
    EXPECT_FALSE(stored.contains(QStringLiteral("list")));

    // The preferences made afterwards see the copied values.
    const AppPreferences preferences(*m_defaults);
    EXPECT_EQ(preferences.defaultView(), AppPreferences::DefaultView::grid);
    EXPECT_FALSE(preferences.askBeforeTrash());

    // Once done, a changed setting is not overwritten at the next start.
    m_defaults->set(QStringLiteral("defaultView"), QStringLiteral("Viewer"));
    // The former file still says "Grid", so only the marker protects the user's later choice.
    EXPECT_FALSE(migrateContainerPreferences(m_formerFile, *m_defaults));
    EXPECT_EQ(onDisk().value(QStringLiteral("defaultView")), QJsonValue("Viewer"));
}

TEST_F(PreferencesMigrationTest, AnXmlListDropsWrongTypesAndUnknownKeysOneByOne)
{
    // Each entry is judged alone and a wrong type is never converted: "NO" and the integer 0 are
    // no booleans, and "120" is no number. A real that is not a number is dropped, and one text
    // inside markupStyle drops that whole dictionary. The list's own false marker must not replace
    // the one the step writes.
    writeFormerFile(PropertyListFixtures::xml(R"(<dict>
  <key>defaultView</key><integer>1</integer>
  <key>canvasBackground</key><string>Dark</string>
  <key>askBeforeTrash</key><string>NO</string>
  <key>preserveMetadata</key><false/>
  <key>analyticsEnabled</key><integer>0</integer>
  <key>filmstripHeight</key><string>120</string>
  <key>eraseBrushDiameter</key><real>nan</real>
  <key>markupStyle</key><dict><key>red</key><real>1</real><key>font</key><string>x</string></dict>
  <key>markupFontName</key><string>Helvetica</string>
  <key>AIModelPaused.upscaler</key><true/>
  <key>AIModelPaused.eraser</key><string>yes</string>
  <key>lastOpenWorkspaces.v1</key><data>AAE=</data>
  <key>NSWindow Frame main</key><string>0 0 960 680</string>
  <key>BrevloDirectDistributionPreferencesMigrated</key><false/>
</dict>)"));

    EXPECT_TRUE(migrateContainerPreferences(m_formerFile, *m_defaults));
    // Comparing the whole object also proves that no dropped key left a trace. Only four entries
    // and the marker remain.
    EXPECT_EQ(onDisk(), (QJsonObject{
                            {"canvasBackground", "Dark"},
                            {"preserveMetadata", false},
                            {"markupFontName", "Helvetica"},
                            {"AIModelPaused.upscaler", true},
                            {marker, true},
                        }));
}

TEST_F(PreferencesMigrationTest, AMarkerThatIsNotTrueLetsTheStepRunAgain)
{
    // A number under the marker key does not count as done; only true does.
    m_defaults->set(marker, 0);
    writeFormerFile(PropertyListFixtures::xml("<dict><key>defaultView</key><string>Grid</string></dict>"));
    EXPECT_TRUE(migrateContainerPreferences(m_formerFile, *m_defaults));
    EXPECT_EQ(onDisk().value(QStringLiteral("defaultView")), QJsonValue("Grid"));
    EXPECT_EQ(onDisk().value(marker), QJsonValue(true));
}

// One damaged form of the former file, run through the same refusal test as the others.
struct Refused
{
    // This becomes part of the test's name, where only letters, digits and underscores are
    // allowed.
    const char *name;
    QByteArray bytes; // empty: a folder stands at the file's path
};

class PreferencesMigrationRefuses : public PreferencesMigrationTest,
                                    public ::testing::WithParamInterface<Refused>
{
};

TEST_P(PreferencesMigrationRefuses, WithoutHarmAndTriesAgainLater)
{
    m_defaults->set(QStringLiteral("defaultView"), QStringLiteral("Viewer"));
    // The snapshot holds no marker, so equality after the refusal also proves that none was
    // written. The second attempt below depends on that.
    const QJsonObject before = onDisk();
    if (GetParam().bytes.isEmpty())
        ASSERT_TRUE(QDir().mkpath(m_formerFile));
    else
        writeFormerFile(GetParam().bytes);

    EXPECT_FALSE(migrateContainerPreferences(m_formerFile, *m_defaults));
    EXPECT_EQ(onDisk(), before);

    // Once the file is sound, the next start takes it.
    QDir(m_formerFile).removeRecursively();
    // For the folder case the removal above has freed the path. A damaged file is replaced because
    // writing truncates it.
    writeFormerFile(PropertyListFixtures::xml("<dict><key>defaultView</key><string>Grid</string></dict>"));
    EXPECT_TRUE(migrateContainerPreferences(m_formerFile, *m_defaults));
    EXPECT_EQ(onDisk().value(QStringLiteral("defaultView")), QJsonValue("Grid"));
}

// The cases fail at different points: no list at all, a binary list cut to its first 200 bytes, a
// readable list whose top level is not a dictionary, and a path that cannot be read as a file.
INSTANTIATE_TEST_SUITE_P(
    Damaged, PreferencesMigrationRefuses,
    ::testing::Values(
        Refused{"not_a_property_list", QByteArray("defaultView=Grid\n")},
        Refused{"truncated_binary", PropertyListFixtures::independentBinary().left(200)},
        Refused{"top_level_array", PropertyListFixtures::xml("<array><string>Grid</string></array>")},
        Refused{"a_folder", QByteArray()}),
    [](const ::testing::TestParamInfo<Refused> &info) { return std::string(info.param.name); });

TEST_F(PreferencesMigrationTest, AHundredMegabyteFileIsRefusedUnread)
{
    // Writing no bytes creates the folders and an empty file, which is then stretched to
    // 104,857,600 bytes.
    writeFormerFile(QByteArray());
    {
        QFile file(m_formerFile);
        ASSERT_TRUE(file.resize(100LL * 1024 * 1024)); // sparse: nothing is written to disk
    }
    m_defaults->set(QStringLiteral("defaultView"), QStringLiteral("Viewer"));
    const QJsonObject before = onDisk();
    EXPECT_FALSE(migrateContainerPreferences(m_formerFile, *m_defaults));
    // The marker is missing here too, so a file of acceptable size could still be taken later.
    EXPECT_EQ(onDisk(), before);
}

} // namespace
