/*
 * Holds the settings as one copy in memory and keeps it in step with a defaults suite. The
 * constructor fills the copy through read, and the getters answer from it without touching the
 * suite. Setters change the copy, emit their signal and then write, mostly through assign. When
 * another object writes to the suite, storeChanged reads everything again and emits only for what
 * differs; the m_writing flag keeps the object's own writes out of that path. The erase brush
 * diameter stays outside the copy and is read from the suite on each call.
 */
#include "model/preferences/AppPreferences.h"

#include "platform/TestMode.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QUuid>

namespace {

// These texts are the stored names, so changing one leaves the user's saved value behind under the
// old name and the setting reads as its default.
const QString welcomeProgressKey = QStringLiteral("welcomeProgress");
const QString analyticsEnabledKey = QStringLiteral("analyticsEnabled");
const QString defaultViewKey = QStringLiteral("defaultView");
const QString scrollWheelActionKey = QStringLiteral("scrollWheelAction");
const QString canvasBackgroundKey = QStringLiteral("canvasBackground");
const QString askBeforeTrashKey = QStringLiteral("askBeforeTrash");
const QString askBeforeCompressionOverwriteKey = QStringLiteral("askBeforeCompressionOverwrite");
const QString preserveMetadataKey = QStringLiteral("preserveMetadata");
const QString defaultCompressionOutputKey = QStringLiteral("defaultCompressionOutput");
const QString defaultCompressionFolderKey = QStringLiteral("defaultCompressionFolder");
const QString includeLocationKey = QStringLiteral("includeLocation");
const QString hasPromptedForDefaultViewerKey = QStringLiteral("hasPromptedForDefaultViewer");
const QString suppressDefaultViewerPromptKey = QStringLiteral("suppressDefaultViewerPrompt");
const QString showsFilmstripKey = QStringLiteral("showsFilmstrip");
const QString filmstripHeightKey = QStringLiteral("filmstripHeight");
const QString eraseBrushDiameterKey = QStringLiteral("eraseBrushDiameter");

// The enumeration case stored as raw text under `key`, or `fallback`.
template <typename Enumeration>
Enumeration readRawValue(const UserDefaults &defaults, const QString &key, Enumeration fallback)
{
    return Enumeration::fromRawValue(defaults.stringValue(key)).value_or(fallback);
}

// A stored folder is an absolute path; anything else (an empty or relative
// text, which would resolve against whatever the working folder is) is none.
QUrl folderFromPath(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    // cleanPath drops a trailing slash and one is then added, so "/data/out" and "/data/out/" give
    // the same URL and storeChanged sees no difference between them.
    return QUrl::fromLocalFile(QDir::cleanPath(path) + u'/');
}

} // namespace

AppPreferences::AppPreferences(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(&defaults)
{
    // The test is on the object's address: a suite other than the standard one is used as passed,
    // also in test mode.
    if (&defaults == &UserDefaults::standard() && TestMode::isActive()) {
        m_temporaryDomain = QStringLiteral("app.ostrani.tests.preferences.")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_temporaryDefaults = std::make_unique<UserDefaults>(m_temporaryDomain);
        m_defaults = m_temporaryDefaults.get();
    }
    // The suite has to be settled before these two steps, so that the first read and the change
    // signal both belong to the one that later writes go to.
    m_values = read(*m_defaults);
    connect(m_defaults, &UserDefaults::changed, this, &AppPreferences::storeChanged);
}

AppPreferences::AppPreferences(QObject *parent)
    : AppPreferences(UserDefaults::standard(), parent)
{
}

AppPreferences::~AppPreferences()
{
    // Only the private suite is emptied; one passed in by the caller keeps its values.
    if (m_temporaryDefaults)
        m_temporaryDefaults->clear();
}

AppPreferences::Values AppPreferences::read(const UserDefaults &defaults)
{
    Values values;
    // Read first because it decides the default of the welcome progress. With no progress stored,
    // a user who was already prompted counts as completed and sees no welcome, while anyone else
    // starts at newWelcome. A stored progress wins over both.
    const bool prompted = defaults.boolValue(hasPromptedForDefaultViewerKey);
    values.welcomeProgress = readRawValue(defaults, welcomeProgressKey,
        WelcomeProgress(prompted ? WelcomeProgress::completed : WelcomeProgress::newWelcome));
    values.analyticsEnabled = defaults.boolValue(analyticsEnabledKey, true);
    values.defaultView = readRawValue(defaults, defaultViewKey, DefaultView(DefaultView::viewer));
    values.scrollWheelAction = readRawValue(defaults, scrollWheelActionKey,
                                            ScrollWheelAction(ScrollWheelAction::navigate));
    values.canvasBackground = readRawValue(defaults, canvasBackgroundKey,
                                           CanvasBackground(CanvasBackground::system));
    values.askBeforeTrash = defaults.boolValue(askBeforeTrashKey, true);
    values.askBeforeCompressionOverwrite = defaults.boolValue(askBeforeCompressionOverwriteKey, true);
    values.preserveMetadata = defaults.boolValue(preserveMetadataKey, true);
    values.defaultCompressionOutput = readRawValue(defaults, defaultCompressionOutputKey,
                                                   CompressionOutput(CompressionOutput::overwrite));
    values.defaultCompressionFolder = folderFromPath(defaults.stringValue(defaultCompressionFolderKey));
    values.includeLocation = defaults.boolValue(includeLocationKey);
    values.hasPromptedForDefaultViewer = prompted;
    values.suppressDefaultViewerPrompt = defaults.boolValue(suppressDefaultViewerPromptKey);
    values.showsFilmstrip = defaults.boolValue(showsFilmstripKey, true);
    values.filmstripHeight = defaults.doubleValue(filmstripHeightKey, 0);
    return values;
}

void AppPreferences::write(const QString &key, const QJsonValue &value)
{
    // While the flag is set, storeChanged ignores the change signal this write raises. Without it,
    // each setter would make the object read the whole suite again.
    m_writing = true;
    if (value.isUndefined())
        m_defaults->remove(key);
    else
        m_defaults->set(key, value);
    m_writing = false;
}

void AppPreferences::storeChanged(const QString &key)
{
    // The key isn't enough to pick one setting: a change to hasPromptedForDefaultViewer can also
    // move welcomeProgress through its default. All settings are therefore compared.
    Q_UNUSED(key);
    if (m_writing)
        return;
    // Another object wrote to the suite: publish what now reads differently.
    const Values fresh = read(*m_defaults);
    Values &current = m_values;
// The field is updated before its signal, so a slot that calls the getter sees the new value.
// Settings further down the list still hold their old values at that moment. A new setting needs
// its own line here, or changes made by other objects won't reach it.
#define OSTRANI_PUBLISH_IF_CHANGED(field)      \
    if (!(fresh.field == current.field)) {     \
        current.field = fresh.field;           \
        Q_EMIT field##Changed(current.field);  \
    }
    OSTRANI_PUBLISH_IF_CHANGED(welcomeProgress)
    OSTRANI_PUBLISH_IF_CHANGED(analyticsEnabled)
    OSTRANI_PUBLISH_IF_CHANGED(defaultView)
    OSTRANI_PUBLISH_IF_CHANGED(scrollWheelAction)
    OSTRANI_PUBLISH_IF_CHANGED(canvasBackground)
    OSTRANI_PUBLISH_IF_CHANGED(askBeforeTrash)
    OSTRANI_PUBLISH_IF_CHANGED(askBeforeCompressionOverwrite)
    OSTRANI_PUBLISH_IF_CHANGED(preserveMetadata)
    OSTRANI_PUBLISH_IF_CHANGED(defaultCompressionOutput)
    OSTRANI_PUBLISH_IF_CHANGED(defaultCompressionFolder)
    OSTRANI_PUBLISH_IF_CHANGED(includeLocation)
    OSTRANI_PUBLISH_IF_CHANGED(hasPromptedForDefaultViewer)
    OSTRANI_PUBLISH_IF_CHANGED(suppressDefaultViewerPrompt)
    OSTRANI_PUBLISH_IF_CHANGED(showsFilmstrip)
    OSTRANI_PUBLISH_IF_CHANGED(filmstripHeight)
#undef OSTRANI_PUBLISH_IF_CHANGED
}

// Accepts any step. The forward order is kept by beginWelcome and completeWelcome, which look at
// the current progress first.
void AppPreferences::setWelcomeProgress(WelcomeProgress value)
{
    assign(m_values.welcomeProgress, value, &AppPreferences::welcomeProgressChanged, welcomeProgressKey,
           value.rawValue());
}

void AppPreferences::beginWelcome()
{
    if (m_values.welcomeProgress != WelcomeProgress::newWelcome)
        return;
    // Set before the progress changes, so that a slot on welcomeProgressChanged already finds the
    // animation pending.
    m_hasPendingWelcomeAnimation = true;
    setWelcomeProgress(WelcomeProgress::presented);
}

void AppPreferences::completeWelcome()
{
    // Cleared even when the progress is already completed; in that case nothing is emitted or
    // written.
    m_hasPendingWelcomeAnimation = false;
    if (m_values.welcomeProgress != WelcomeProgress::completed)
        setWelcomeProgress(WelcomeProgress::completed);
}

// The field, the value and the signal's parameter must have the same type for Value to be deduced.
// The folder signal takes a const reference, so its setter repeats these steps itself.
template <typename Value>
void AppPreferences::assign(Value &field, Value value, void (AppPreferences::*changed)(Value),
                            const QString &key, const QJsonValue &stored)
{
    field = value;
    // Slots run before the write, so one that reads the suite directly still finds the old value
    // there, while the getter gives the new one.
    Q_EMIT(this->*changed)(value);
    write(key, stored);
}

void AppPreferences::setAnalyticsEnabled(bool value)
{
    assign(m_values.analyticsEnabled, value, &AppPreferences::analyticsEnabledChanged, analyticsEnabledKey, value);
}

void AppPreferences::setAskBeforeTrash(bool value)
{
    assign(m_values.askBeforeTrash, value, &AppPreferences::askBeforeTrashChanged, askBeforeTrashKey, value);
}

void AppPreferences::setAskBeforeCompressionOverwrite(bool value)
{
    assign(m_values.askBeforeCompressionOverwrite, value, &AppPreferences::askBeforeCompressionOverwriteChanged,
           askBeforeCompressionOverwriteKey, value);
}

void AppPreferences::setPreserveMetadata(bool value)
{
    assign(m_values.preserveMetadata, value, &AppPreferences::preserveMetadataChanged, preserveMetadataKey, value);
}

void AppPreferences::setIncludeLocation(bool value)
{
    assign(m_values.includeLocation, value, &AppPreferences::includeLocationChanged, includeLocationKey, value);
}

void AppPreferences::setHasPromptedForDefaultViewer(bool value)
{
    assign(m_values.hasPromptedForDefaultViewer, value, &AppPreferences::hasPromptedForDefaultViewerChanged,
           hasPromptedForDefaultViewerKey, value);
}

void AppPreferences::setSuppressDefaultViewerPrompt(bool value)
{
    assign(m_values.suppressDefaultViewerPrompt, value, &AppPreferences::suppressDefaultViewerPromptChanged,
           suppressDefaultViewerPromptKey, value);
}

void AppPreferences::setShowsFilmstrip(bool value)
{
    assign(m_values.showsFilmstrip, value, &AppPreferences::showsFilmstripChanged, showsFilmstripKey, value);
}

// The number is kept as given; passing 0 returns the setting to "none chosen".
void AppPreferences::setFilmstripHeight(double value)
{
    assign(m_values.filmstripHeight, value, &AppPreferences::filmstripHeightChanged, filmstripHeightKey, value);
}

// Enumerations are stored as their raw text, which readRawValue turns back into a case: grid is
// written as "Grid".
void AppPreferences::setDefaultView(DefaultView value)
{
    assign(m_values.defaultView, value, &AppPreferences::defaultViewChanged, defaultViewKey, value.rawValue());
}

void AppPreferences::setScrollWheelAction(ScrollWheelAction value)
{
    assign(m_values.scrollWheelAction, value, &AppPreferences::scrollWheelActionChanged, scrollWheelActionKey,
           value.rawValue());
}

void AppPreferences::setCanvasBackground(CanvasBackground value)
{
    assign(m_values.canvasBackground, value, &AppPreferences::canvasBackgroundChanged, canvasBackgroundKey,
           value.rawValue());
}

void AppPreferences::setDefaultCompressionOutput(CompressionOutput value)
{
    assign(m_values.defaultCompressionOutput, value, &AppPreferences::defaultCompressionOutputChanged,
           defaultCompressionOutputKey, value.rawValue());
}

void AppPreferences::setDefaultCompressionFolder(const QUrl &folder)
{
    // A non-local URL becomes an empty path, which folderFromPath turns into an empty URL, so it
    // follows the same route as clearing the folder.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : QString();
    m_values.defaultCompressionFolder = folderFromPath(path);
    Q_EMIT defaultCompressionFolderChanged(m_values.defaultCompressionFolder);
    // The check is on the resulting URL, not on the path, so a relative path also removes the key.
    // An accepted folder is stored without the trailing slash that the URL in memory carries.
    if (m_values.defaultCompressionFolder.isEmpty())
        write(defaultCompressionFolderKey, QJsonValue(QJsonValue::Undefined));
    else
        write(defaultCompressionFolderKey, QDir::cleanPath(path));
}

std::optional<double> AppPreferences::eraseBrushDiameter() const
{
    const QJsonValue stored = m_defaults->value(eraseBrushDiameterKey);
    // Separates a stored 0, which is returned, from an absent key or a text such as "12", which
    // both give none.
    if (!stored.isDouble())
        return std::nullopt;
    return stored.toDouble();
}
