#include "model/preferences/AppPreferences.h"

#include "model/values/RawValueTable.h"
#include "platform/TestMode.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QUuid>

namespace {

constexpr RawValueEntry<AppPreferences::WelcomeProgress::Case> welcomeProgresses[] = {
    {AppPreferences::WelcomeProgress::newWelcome, "new"},
    {AppPreferences::WelcomeProgress::presented, "presented"},
    {AppPreferences::WelcomeProgress::completed, "completed"},
};

constexpr RawValueEntry<AppPreferences::DefaultView::Case> defaultViews[] = {
    {AppPreferences::DefaultView::viewer, "Viewer"},
    {AppPreferences::DefaultView::grid, "Grid"},
};

constexpr RawValueEntry<AppPreferences::ScrollWheelAction::Case> scrollWheelActions[] = {
    {AppPreferences::ScrollWheelAction::navigate, "navigate"},
    {AppPreferences::ScrollWheelAction::zoom, "zoom"},
};

constexpr RawValueEntry<AppPreferences::CanvasBackground::Case> canvasBackgrounds[] = {
    {AppPreferences::CanvasBackground::system, "System"},
    {AppPreferences::CanvasBackground::light, "Light"},
    {AppPreferences::CanvasBackground::dark, "Dark"},
};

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
    return QUrl::fromLocalFile(QDir::cleanPath(path) + u'/');
}

} // namespace

#define OSTRANI_RAW_VALUE_CONVERSIONS(Type, table)                                      \
    std::optional<AppPreferences::Type> AppPreferences::Type::fromRawValue(const QString &rawValue) \
    {                                                                                   \
        if (const auto value = RawValueTable::fromRawValue(table, rawValue))            \
            return Type(*value);                                                        \
        return std::nullopt;                                                            \
    }                                                                                   \
    QString AppPreferences::Type::rawValue() const                                      \
    {                                                                                   \
        return RawValueTable::rawValue(table, m_case);                                  \
    }

OSTRANI_RAW_VALUE_CONVERSIONS(WelcomeProgress, welcomeProgresses)
OSTRANI_RAW_VALUE_CONVERSIONS(DefaultView, defaultViews)
OSTRANI_RAW_VALUE_CONVERSIONS(ScrollWheelAction, scrollWheelActions)
OSTRANI_RAW_VALUE_CONVERSIONS(CanvasBackground, canvasBackgrounds)

#undef OSTRANI_RAW_VALUE_CONVERSIONS

AppPreferences::AppPreferences(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(&defaults)
{
    if (&defaults == &UserDefaults::standard() && TestMode::isActive()) {
        m_temporaryDomain = QStringLiteral("app.ostrani.tests.preferences.")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_temporaryDefaults = std::make_unique<UserDefaults>(m_temporaryDomain);
        m_defaults = m_temporaryDefaults.get();
    }
    m_values = read(*m_defaults);
    connect(m_defaults, &UserDefaults::changed, this, &AppPreferences::storeChanged);
}

AppPreferences::AppPreferences(QObject *parent)
    : AppPreferences(UserDefaults::standard(), parent)
{
}

AppPreferences::~AppPreferences()
{
    if (m_temporaryDefaults)
        m_temporaryDefaults->clear();
}

AppPreferences::Values AppPreferences::read(const UserDefaults &defaults)
{
    Values values;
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
    m_writing = true;
    if (value.isUndefined())
        m_defaults->remove(key);
    else
        m_defaults->set(key, value);
    m_writing = false;
}

void AppPreferences::storeChanged(const QString &key)
{
    Q_UNUSED(key);
    if (m_writing)
        return;
    // Another object wrote to the suite: publish what now reads differently.
    const Values fresh = read(*m_defaults);
    Values &current = m_values;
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

void AppPreferences::setWelcomeProgress(WelcomeProgress value)
{
    m_values.welcomeProgress = value;
    Q_EMIT welcomeProgressChanged(value);
    write(welcomeProgressKey, value.rawValue());
}

void AppPreferences::beginWelcome()
{
    if (m_values.welcomeProgress != WelcomeProgress::newWelcome)
        return;
    m_hasPendingWelcomeAnimation = true;
    setWelcomeProgress(WelcomeProgress::presented);
}

void AppPreferences::completeWelcome()
{
    m_hasPendingWelcomeAnimation = false;
    if (m_values.welcomeProgress != WelcomeProgress::completed)
        setWelcomeProgress(WelcomeProgress::completed);
}

#define OSTRANI_BOOLEAN_SETTER(Name, field, key) \
    void AppPreferences::set##Name(bool value)   \
    {                                            \
        m_values.field = value;                  \
        Q_EMIT field##Changed(value);            \
        write(key, value);                       \
    }

OSTRANI_BOOLEAN_SETTER(AnalyticsEnabled, analyticsEnabled, analyticsEnabledKey)
OSTRANI_BOOLEAN_SETTER(AskBeforeTrash, askBeforeTrash, askBeforeTrashKey)
OSTRANI_BOOLEAN_SETTER(AskBeforeCompressionOverwrite, askBeforeCompressionOverwrite,
                       askBeforeCompressionOverwriteKey)
OSTRANI_BOOLEAN_SETTER(PreserveMetadata, preserveMetadata, preserveMetadataKey)
OSTRANI_BOOLEAN_SETTER(IncludeLocation, includeLocation, includeLocationKey)
OSTRANI_BOOLEAN_SETTER(HasPromptedForDefaultViewer, hasPromptedForDefaultViewer, hasPromptedForDefaultViewerKey)
OSTRANI_BOOLEAN_SETTER(SuppressDefaultViewerPrompt, suppressDefaultViewerPrompt, suppressDefaultViewerPromptKey)
OSTRANI_BOOLEAN_SETTER(ShowsFilmstrip, showsFilmstrip, showsFilmstripKey)

#undef OSTRANI_BOOLEAN_SETTER

void AppPreferences::setDefaultView(DefaultView value)
{
    m_values.defaultView = value;
    Q_EMIT defaultViewChanged(value);
    write(defaultViewKey, value.rawValue());
}

void AppPreferences::setScrollWheelAction(ScrollWheelAction value)
{
    m_values.scrollWheelAction = value;
    Q_EMIT scrollWheelActionChanged(value);
    write(scrollWheelActionKey, value.rawValue());
}

void AppPreferences::setCanvasBackground(CanvasBackground value)
{
    m_values.canvasBackground = value;
    Q_EMIT canvasBackgroundChanged(value);
    write(canvasBackgroundKey, value.rawValue());
}

void AppPreferences::setDefaultCompressionOutput(CompressionOutput value)
{
    m_values.defaultCompressionOutput = value;
    Q_EMIT defaultCompressionOutputChanged(value);
    write(defaultCompressionOutputKey, value.rawValue());
}

void AppPreferences::setDefaultCompressionFolder(const QUrl &folder)
{
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : QString();
    m_values.defaultCompressionFolder = folderFromPath(path);
    Q_EMIT defaultCompressionFolderChanged(m_values.defaultCompressionFolder);
    if (m_values.defaultCompressionFolder.isEmpty())
        write(defaultCompressionFolderKey, QJsonValue(QJsonValue::Undefined));
    else
        write(defaultCompressionFolderKey, QDir::cleanPath(path));
}

void AppPreferences::setFilmstripHeight(double value)
{
    m_values.filmstripHeight = value;
    Q_EMIT filmstripHeightChanged(value);
    write(filmstripHeightKey, value);
}

std::optional<double> AppPreferences::eraseBrushDiameter() const
{
    const QJsonValue stored = m_defaults->value(eraseBrushDiameterKey);
    if (!stored.isDouble())
        return std::nullopt;
    return stored.toDouble();
}
