/*
 * Exercises the reading and writing of mimeapps.list, and the service built on them, inside
 * temporary XDG folders. The reader and writer cases call MimeApps directly. The service cases
 * share a fixture that joins such a desktop to recorded analytics: they call setAsDefault, run the
 * event loop, and then look at the file, the service's state and the captured events. The folders
 * are chosen through process-wide environment variables, so a PrivateDesktop has to exist before
 * the code under test looks them up, and two cases cannot run at once in one process.
 */
#include "system/DefaultViewerService.h"
#include "system/MimeApps.h"

#include "DefaultViewerTestSupport.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QPromise>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString png = QStringLiteral("image/png");
// The lists below spell out "ostrani.desktop", so the expectations hold only while applicationId
// has that value.
const QString ours = DefaultViewerService::applicationId;

// The search uses the PATH of the moment. While a PrivateDesktop exists that is its own bin
// folder, /usr/bin and /bin, so a gio installed elsewhere is not found and the comparison with it
// is left out.
bool gioAvailable() { return !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty(); }

// One desktop as a reader case sets it up, with the answer expected.
struct ReaderCase
{
    const char *name;
    // Goes into XDG_CURRENT_DESKTOP. With "KDE", kde-mimeapps.list is consulted ahead of
    // mimeapps.list.
    const char *desktop;
    // For this and the three lists below, empty bytes mean that the file is not created at all,
    // not that it is created empty.
    QByteArray userList;
    QByteArray kdeUserList;
    QByteArray systemList;
    QByteArray dataList;
    // std::nullopt expects that no default is named, which differs from an empty text.
    std::optional<QString> expected;
};

// Each case is compared with GLib's own answer on the same folders.
TEST(MimeAppsReader, NamesTheDefaultAsGLibDoes)
{
    // In "missing entry first", missing.desktop is never installed, so the search moves on to the
    // next id on the same line and ends at ours. In "another letter case", Ostrani.desktop has no
    // file of that exact spelling, and no default is found.
    const ReaderCase cases[] = {
        {"user list only", "", PrivateDesktop::defaults("image/png=ostrani.desktop;\n"), {}, {}, {}, ours},
        {"KDE list names another app", "KDE", PrivateDesktop::defaults("image/png=ostrani.desktop;\n"),
         PrivateDesktop::defaults("image/png=other.desktop;\n"), {}, {}, QStringLiteral("other.desktop")},
        {"system list only", "", {}, {}, PrivateDesktop::defaults("image/png=ostrani.desktop;\n"), {}, ours},
        {"data-folder list only", "", {}, {}, {}, PrivateDesktop::defaults("image/png=ostrani.desktop;\n"), ours},
        {"missing entry first", "", PrivateDesktop::defaults("image/png=missing.desktop;ostrani.desktop;\n"), {}, {},
         {}, ours},
        {"another letter case", "", PrivateDesktop::defaults("image/png=Ostrani.desktop;\n"), {}, {}, {},
         std::nullopt},
        {"no list at all", "", {}, {}, {}, {}, std::nullopt},
    };
    for (const ReaderCase &test : cases) {
        SCOPED_TRACE(test.name);
        // A new desktop for each case keeps one case's lists from reaching the next; its
        // destructor puts the environment back at the end of the pass.
        PrivateDesktop desktop;
        desktop.install(ours);
        desktop.install(QStringLiteral("other.desktop"));
        // Has to follow the construction of the desktop, because the constructor sets this
        // variable to an empty value.
        qputenv("XDG_CURRENT_DESKTOP", test.desktop);
        if (!test.userList.isEmpty())
            PrivateDesktop::writeFile(desktop.configHome + QStringLiteral("/mimeapps.list"), test.userList);
        if (!test.kdeUserList.isEmpty())
            PrivateDesktop::writeFile(desktop.configHome + QStringLiteral("/kde-mimeapps.list"), test.kdeUserList);
        if (!test.systemList.isEmpty())
            PrivateDesktop::writeFile(desktop.configDir + QStringLiteral("/mimeapps.list"), test.systemList);
        if (!test.dataList.isEmpty())
            PrivateDesktop::writeFile(desktop.dataHome + QStringLiteral("/applications/mimeapps.list"),
                                      test.dataList);
        EXPECT_EQ(MimeApps::defaultHandler(png), test.expected);
        // Without gio, gioDefault gives an empty text, which equals neither an id nor
        // std::nullopt, so the comparison would fail for every case.
        if (gioAvailable()) {
            EXPECT_EQ(PrivateDesktop::gioDefault(png), test.expected);
        }
    }
}

TEST(MimeAppsReader, EntryCountsOnlyWhenItsProgramIsOnThePath)
{
    PrivateDesktop desktop;
    // The entry's TryExec names a program that the private bin folder lacks, so the entry exists
    // but does not count as installed.
    desktop.install(ours, "ostrani-elsewhere");
    PrivateDesktop::writeFile(desktop.configHome + QStringLiteral("/mimeapps.list"),
                              PrivateDesktop::defaults("image/png=ostrani.desktop;\n"));
    EXPECT_EQ(MimeApps::defaultHandler(png), std::nullopt);
    // Overwrites the same entry file, now naming the program that is in the private bin folder.
    // The list is not touched, so the second answer can change only if the entry is looked at
    // again.
    desktop.install(ours);
    EXPECT_EQ(MimeApps::defaultHandler(png), ours);
}

TEST(MimeAppsReader, MalformedListsNeverBreakTheReader)
{
    // 1 << 20 is 1,048,576 bytes without a line break, to be passed over without losing the entry
    // that follows.
    const QByteArray longLine(1 << 20, 'x');
    const QByteArray lists[] = {
        "image/png=ostrani.desktop;\n",
        "[Default Applications]\r\nimage/png=ostrani.desktop;\r\n",
        "[Default Applications]\nimage/png=other.desktop;\nimage/png=ostrani.desktop;\n",
        "[Default Applications]\n\xff\xfe=\xc3\x28;\nimage/png=ostrani.desktop;\n",
        "[Default Applications]\n" + longLine + "\nimage/png=ostrani.desktop;\n",
        "[Default Applications\n=\n[]\n;;;\n",
    };
    // Paired with the lists by index. The first has an entry but no section header, so it names
    // nothing. In the third, other.desktop is not installed here, and the repeated key must still
    // lead to ours. The fourth holds bytes that are not valid UTF-8 ahead of a good entry, and the
    // last has no usable entry.
    const std::optional<QString> expected[] = {std::nullopt, ours, ours, ours, ours, std::nullopt};
    for (size_t i = 0; i < std::size(lists); ++i) {
        SCOPED_TRACE(i);
        PrivateDesktop desktop;
        desktop.install(ours);
        PrivateDesktop::writeFile(desktop.configHome + QStringLiteral("/mimeapps.list"), lists[i]);
        EXPECT_EQ(MimeApps::defaultHandler(png), expected[i]);
    }
}

TEST(MimeAppsReader, AliasesCountAsTheirType)
{
    PrivateDesktop desktop;
    desktop.install(ours);
    desktop.install(QStringLiteral("other.desktop"));
    PrivateDesktop::writeFile(desktop.configHome + QStringLiteral("/mimeapps.list"),
                              PrivateDesktop::defaults("image/x-bmp=ostrani.desktop;\nimage/heic=other.desktop;\n"));
    // The list uses the alias image/x-bmp while the question uses image/bmp. The link between them
    // comes from the shared MIME database that PrivateDesktop links into its data folder.
    EXPECT_EQ(MimeApps::defaultHandler(QStringLiteral("image/bmp")), ours);
    // HEIC is an alias of HEIF: both name the same default.
    MimeApps::DefaultsReader reader({QStringLiteral("image/heic"), QStringLiteral("image/heif")});
    // One read answers for all the types given to the reader, and the result is keyed by the names
    // asked for. The single image/heic line therefore has to show up under both keys.
    const QHash<QString, QString> defaults = reader.read();
    EXPECT_EQ(defaults.value(QStringLiteral("image/heic")), QStringLiteral("other.desktop"));
    EXPECT_EQ(defaults.value(QStringLiteral("image/heif")), QStringLiteral("other.desktop"));
}

TEST(MimeAppsWriter, ChangesOnlyTheTypesLine)
{
    // The same key stands in two sections. Only the one under [Default Applications] sets the
    // default, so a search for the key alone would change the wrong line first.
    const QByteArray before = "# my own list\n[Added Associations]\nimage/png=other.desktop;\n\n"
                              "[Default Applications]\ntext/plain=editor.desktop;\nimage/png=other.desktop;\n"
                              "image/gif=other.desktop;\n";
    QByteArray after = before;
    // The pattern begins at the section header because replace() changes every match, and a bare
    // image/png line would also match under [Added Associations].
    after.replace("[Default Applications]\ntext/plain=editor.desktop;\nimage/png=other.desktop;",
                  "[Default Applications]\ntext/plain=editor.desktop;\nimage/png=ostrani.desktop;");
    EXPECT_EQ(MimeApps::withDefault(before, png, ours), after);

    // A missing entry joins its section; a missing section is added.
    EXPECT_EQ(MimeApps::withDefault("[Default Applications]\ntext/plain=a.desktop;\n\n[Other]\nx=y\n", png, ours),
              "[Default Applications]\ntext/plain=a.desktop;\nimage/png=ostrani.desktop;\n\n[Other]\nx=y\n");
    // The input does not end in a line break, so one has to be put in before the new section;
    // otherwise the header would become part of the comment.
    EXPECT_EQ(MimeApps::withDefault("# only a comment", png, ours),
              "# only a comment\n[Default Applications]\nimage/png=ostrani.desktop;\n");
    // The changed line keeps the CRLF ending of the file around it.
    EXPECT_EQ(MimeApps::withDefault("[Default Applications]\r\nimage/png=a.desktop;\r\n", png, ours),
              "[Default Applications]\r\nimage/png=ostrani.desktop;\r\n");
}

// A service over a private desktop with recorded usage.
class ServiceFixture : public ::testing::Test
{
protected:
    ServiceFixture()
        : defaults(UserDefaults::atPath(folder.filePath(QStringLiteral("standard.json")))), preferences(*defaults),
          transport(std::make_shared<RecordingTransport>()), analytics(transport, clock, &activity)
    {
        // This object lasts until the end of the constructor body, so startAnalytics runs under it
        // and the bodies of the tests do not.
        OutsideTestMode outside;
        analytics.startAnalytics(preferences, false);
        // Both entries are installed, but no list is written: a case that needs an existing
        // mimeapps.list creates it at listPath.
        desktop.install(ours);
        desktop.install(QStringLiteral("other.desktop"));
        listPath = desktop.configHome + QStringLiteral("/mimeapps.list");
    }

    // Walks back from the newest event to the latest completed or failed one and adds its name to
    // the properties under "event". Without such an event the map is empty, and a count read from
    // it is 0, so the counts mean something only together with the event name.
    QVariantMap lastOutcome() const
    {
        for (qsizetype i = transport->captured.size() - 1; i >= 0; --i) {
            const auto &item = transport->captured[i];
            if (item.event == QLatin1String("feature_completed") || item.event == QLatin1String("feature_failed")) {
                QVariantMap map = item.properties;
                map.insert(QStringLiteral("event"), item.event);
                return map;
            }
        }
        return {};
    }

    // Members are built in this order and destroyed in reverse. The desktop comes first so that
    // its environment surrounds everything else; analytics comes last because it is given the
    // transport, the clock and the activity's address.
    PrivateDesktop desktop;
    QString listPath;
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    AppPreferences preferences;
    ManualClock clock;
    ManualApplicationActivity activity;
    std::shared_ptr<RecordingTransport> transport;
    ProductAnalytics analytics;
};

TEST_F(ServiceFixture, SettingADefaultWritesOnlyThatTypeAndReportsIt)
{
    const QByteArray before = "# kept\n[Added Associations]\nimage/png=other.desktop;\n"
                              "[Default Applications]\nimage/png=other.desktop;\nimage/gif=other.desktop;\n";
    PrivateDesktop::writeFile(listPath, before);
    ::chmod(QFile::encodeName(listPath).constData(), 0640);
    DefaultViewerService service(preferences, &analytics);
    EXPECT_TRUE(service.defaultTypes().isEmpty());

    service.setAsDefault(png);
    // The outcome of a change reaches the service through the event loop, so its state and the
    // events are checked only after this call.
    QCoreApplication::processEvents();

    QByteArray expected = before;
    expected.replace("[Default Applications]\nimage/png=other.desktop;",
                     "[Default Applications]\nimage/png=ostrani.desktop;");
    QFile list(listPath);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), expected);
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(listPath).constData(), &status), 0);
    // The mask removes the file-type bits from st_mode. The list was given mode 0640 before the
    // change, and rewriting it must not fall back to default permissions.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(service.defaultTypes(), QSet<QString>{png});
    EXPECT_EQ(service.matchingTypeCount(), 1);
    EXPECT_FALSE(service.isSettingDefault());
    EXPECT_EQ(service.statusMessage(), std::nullopt);
    const QVariantMap outcome = lastOutcome();
    EXPECT_EQ(outcome.value(QStringLiteral("event")), QStringLiteral("feature_completed"));
    EXPECT_EQ(outcome.value(QStringLiteral("feature")), QStringLiteral("default_viewer"));
    EXPECT_EQ(outcome.value(QStringLiteral("completed_count")).toInt(), 1);
    EXPECT_EQ(outcome.value(QStringLiteral("failed_count")).toInt(), 0);
    if (gioAvailable()) {
        EXPECT_EQ(PrivateDesktop::gioDefault(png), ours);
    }

    // Already the program's: nothing more is reported.
    const qsizetype events = transport->captured.size();
    // Png already belongs to ours, so this call must end without a further event; the count taken
    // just before shows it.
    service.setAsDefault(png);
    QCoreApplication::processEvents();
    EXPECT_EQ(transport->captured.size(), events);
}

TEST_F(ServiceFixture, AReadOnlyConfigFolderFailsWithTheMessage)
{
    // Permissions do not stop the superuser: it gets a folder of a
    // read-only file system instead.
    if (::geteuid() == 0)
        qputenv("XDG_CONFIG_HOME", "/proc/self");
    else
        ::chmod(QFile::encodeName(desktop.configHome).constData(), 0500);
    // For an ordinary user, mode 0500 still lets the folder be read and entered, so the lists can
    // be looked up and only creating a file is refused.
    DefaultViewerService service(preferences, &analytics);
    service.setAsDefault(png);
    QCoreApplication::processEvents();
    ::chmod(QFile::encodeName(desktop.configHome).constData(), 0700);
    EXPECT_EQ(service.statusMessage(), QStringLiteral("The default app was not changed. You can try again."));
    EXPECT_TRUE(service.defaultTypes().isEmpty());
    // A failed change must also clear this flag, or later changes would be turned away as if one
    // were still running.
    EXPECT_FALSE(service.isSettingDefault());
    const QVariantMap outcome = lastOutcome();
    EXPECT_EQ(outcome.value(QStringLiteral("event")), QStringLiteral("feature_failed"));
    EXPECT_EQ(outcome.value(QStringLiteral("failed_count")).toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(listPath));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/self/mimeapps.list")));
}

TEST_F(ServiceFixture, ADesktopListNamingAnotherAppLeavesTheChangeWaiting)
{
    // On this desktop kde-mimeapps.list wins over mimeapps.list. Reading the default back after
    // the change still gives other.desktop, so the change is reported as failed with a message of
    // its own.
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    PrivateDesktop::writeFile(desktop.configHome + QStringLiteral("/kde-mimeapps.list"),
                              PrivateDesktop::defaults("image/png=other.desktop;\n"));
    DefaultViewerService service(preferences, &analytics);
    service.setAsDefault(png);
    QCoreApplication::processEvents();
    EXPECT_EQ(service.statusMessage(),
              QStringLiteral("Your desktop's own settings still choose another app for this format. The status will "
                             "refresh when you return."));
    EXPECT_EQ(lastOutcome().value(QStringLiteral("event")), QStringLiteral("feature_failed"));
    EXPECT_NE(MimeApps::defaultHandler(png), ours);
}

TEST_F(ServiceFixture, AListReachedThroughALinkKeepsTheLink)
{
    const QString target = desktop.root.filePath(QStringLiteral("dotfiles/mimeapps.list"));
    PrivateDesktop::writeFile(target, PrivateDesktop::defaults("image/gif=other.desktop;\n"));
    // Creating the link works only because the fixture has left listPath empty; QFile::link does
    // not replace an existing file.
    ASSERT_TRUE(QFile::link(target, listPath));
    DefaultViewerService service(preferences, &analytics);
    service.setAsDefault(png);
    QCoreApplication::processEvents();
    // Renaming a new file onto listPath would replace the link with a plain file, so the write has
    // to land on the link's target.
    EXPECT_TRUE(QFileInfo(listPath).isSymLink());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), PrivateDesktop::defaults("image/gif=other.desktop;\nimage/png=ostrani.desktop;\n"));
    EXPECT_EQ(service.defaultTypes(), QSet<QString>{png});
}

TEST_F(ServiceFixture, WithoutAnInstalledEntryTheUsersListStaysAsItIs)
{
    // Takes away only the desktop entry. The program remains on the PATH, so the missing entry
    // alone makes the service unavailable.
    QFile::remove(desktop.dataHome + QStringLiteral("/applications/ostrani.desktop"));
    const QByteArray before = PrivateDesktop::defaults("image/png=other.desktop;\n");
    PrivateDesktop::writeFile(listPath, before);
    DefaultViewerService service(preferences, &analytics);
    EXPECT_FALSE(service.isAvailable());
    EXPECT_EQ(service.matchingTypeCount(), 0);
    int prompts = 0;
    // Replaces the dialog and counts how often it would have been shown.
    service.showAlert = [&prompts](const DefaultViewerService::PromptAlert &) {
        ++prompts;
        return DefaultViewerService::PromptAnswer{true, false};
    };
    service.promptIfNeeded(false, true);
    service.setAsDefault(png);
    QCoreApplication::processEvents();
    QFile list(listPath);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), before);
    EXPECT_EQ(MimeApps::defaultHandler(png), QStringLiteral("other.desktop"));
    EXPECT_EQ(prompts, 0);
    EXPECT_FALSE(service.isSettingDefault());

    // Installed: the change goes through.
    desktop.install(ours);
    // The same service object now succeeds, so it must not hold on to the answer it found when it
    // was created.
    service.setAsDefault(png);
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.isAvailable());
    EXPECT_EQ(service.defaultTypes(), QSet<QString>{png});
}

TEST_F(ServiceFixture, OneChangeAtATimeAndOnlyForOfferedTypes)
{
    DefaultViewerService service(preferences, &analytics);
    QList<QString> requested;
    // The future handed out below stays unfinished until finish() is called, which keeps the first
    // change open for as long as the case needs.
    QPromise<std::optional<QString>> latch;
    service.setApplication = [&](const QString &, const QString &type) {
        requested.append(type);
        latch.start();
        return latch.future();
    };
    // This type is not among those offered, so the request ends before setApplication is reached.
    service.setAsDefault(QStringLiteral("image/x-portable-pixmap"));
    EXPECT_TRUE(requested.isEmpty());
    service.setAsDefault(png);
    EXPECT_TRUE(service.isSettingDefault());
    // A request made during a running change is dropped rather than queued: requested still holds
    // only png afterwards. The prompt is held back as well, without marking the user as already
    // prompted.
    service.setAsDefault(QStringLiteral("image/jpeg"));
    service.promptIfNeeded(false, true);
    EXPECT_EQ(requested, QList<QString>{png});
    EXPECT_FALSE(preferences.hasPromptedForDefaultViewer());

    // The replaced setApplication writes nothing, so the list is changed here, before the future
    // finishes; otherwise defaultTypes would have no png to find.
    MimeApps::setDefault(png, ours, nullptr);
    latch.addResult(std::nullopt);
    latch.finish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.isSettingDefault());
    EXPECT_EQ(service.defaultTypes(), QSet<QString>{png});
}

} // namespace
