#pragma once

#include "model/values/CompressionOutput.h"
#include "model/values/RawValueEnum.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class UserDefaults;

// The user's settings for the whole process, one object shared by every
// window. Every setting is read once, when the object is made, from a user
// defaults suite; a value that is absent, of the wrong type or no raw text of
// its enumeration reads as the setting's default, and reading never writes.
// Each setter publishes the value (its change signal) and then writes it to
// the suite at once, every time, also when it did not change.
//
// A change written to the same suite by another preferences object of the
// process is published here too, so that every window sees a setting the
// moment it changes.
//
// In test mode, an object made over the standard suite uses a private suite
// "app.ostrani.tests.preferences.<UUID>" instead and removes it when it ends.
class AppPreferences : public QObject
{
    Q_OBJECT

public:
    enum class WelcomeProgressCase { newWelcome, presented, completed };

    // How far the first-run welcome has got; it only moves forward. Raw texts
    // "new" (newWelcome: `new` is a reserved word in C++), "presented",
    // "completed".
    class WelcomeProgress : public RawValueEnum<WelcomeProgress, WelcomeProgressCase>
    {
    public:
        using RawValueEnum::RawValueEnum;
        using enum WelcomeProgressCase;
        static constexpr RawValueEntry<Case> caseTable[] = {
            {newWelcome, "new"},
            {presented, "presented"},
            {completed, "completed"},
        };
    };

    enum class DefaultViewCase { viewer, grid };

    // The window mode shown after opening images.
    class DefaultView : public RawValueEnum<DefaultView, DefaultViewCase>
    {
    public:
        using RawValueEnum::RawValueEnum;
        using enum DefaultViewCase;
        static constexpr RawValueEntry<Case> caseTable[] = {
            {viewer, "Viewer"},
            {grid, "Grid"},
        };
    };

    enum class ScrollWheelActionCase { navigate, zoom };

    // What a plain scroll wheel does on the canvas.
    class ScrollWheelAction : public RawValueEnum<ScrollWheelAction, ScrollWheelActionCase>
    {
    public:
        using RawValueEnum::RawValueEnum;
        using enum ScrollWheelActionCase;
        static constexpr RawValueEntry<Case> caseTable[] = {
            {navigate, "navigate"},
            {zoom, "zoom"},
        };
    };

    enum class CanvasBackgroundCase { system, light, dark };

    // The canvas background.
    class CanvasBackground : public RawValueEnum<CanvasBackground, CanvasBackgroundCase>
    {
    public:
        using RawValueEnum::RawValueEnum;
        using enum CanvasBackgroundCase;
        static constexpr RawValueEntry<Case> caseTable[] = {
            {system, "System"},
            {light, "Light"},
            {dark, "Dark"},
        };
    };

    // Reads every setting from `defaults`, which must outlive the object.
    explicit AppPreferences(UserDefaults &defaults, QObject *parent = nullptr);
    // Over the standard suite (a private one in test mode).
    explicit AppPreferences(QObject *parent = nullptr);
    ~AppPreferences() override;

    // The suite read and written; other parts keep their own keys in it
    // ("markupStyle", "markupFontName", "eraseBrushDiameter", ...).
    UserDefaults &defaults() const { return *m_defaults; }
    // The name of the private suite of a test run, or empty.
    const QString &temporaryDomain() const { return m_temporaryDomain; }

    WelcomeProgress welcomeProgress() const { return m_values.welcomeProgress; }
    void setWelcomeProgress(WelcomeProgress value);
    // True while a welcome begun in this run has not been completed; never stored.
    bool hasPendingWelcomeAnimation() const { return m_hasPendingWelcomeAnimation; }
    // The first view that writes the welcome title takes the animation.
    void takePendingWelcomeAnimation() { m_hasPendingWelcomeAnimation = false; }
    // new → presented (and a pending welcome animation); otherwise nothing.
    void beginWelcome();
    // Clears the pending animation; the progress becomes completed.
    void completeWelcome();

    bool analyticsEnabled() const { return m_values.analyticsEnabled; }
    void setAnalyticsEnabled(bool value);
    DefaultView defaultView() const { return m_values.defaultView; }
    void setDefaultView(DefaultView value);
    ScrollWheelAction scrollWheelAction() const { return m_values.scrollWheelAction; }
    void setScrollWheelAction(ScrollWheelAction value);
    CanvasBackground canvasBackground() const { return m_values.canvasBackground; }
    void setCanvasBackground(CanvasBackground value);
    bool askBeforeTrash() const { return m_values.askBeforeTrash; }
    void setAskBeforeTrash(bool value);
    bool askBeforeCompressionOverwrite() const { return m_values.askBeforeCompressionOverwrite; }
    void setAskBeforeCompressionOverwrite(bool value);
    bool preserveMetadata() const { return m_values.preserveMetadata; }
    void setPreserveMetadata(bool value);
    CompressionOutput defaultCompressionOutput() const { return m_values.defaultCompressionOutput; }
    void setDefaultCompressionOutput(CompressionOutput value);
    // A local folder, or an empty URL for none.
    const QUrl &defaultCompressionFolder() const { return m_values.defaultCompressionFolder; }
    // An empty or non-local URL means none and removes the stored key.
    void setDefaultCompressionFolder(const QUrl &folder);
    bool includeLocation() const { return m_values.includeLocation; }
    void setIncludeLocation(bool value);
    bool hasPromptedForDefaultViewer() const { return m_values.hasPromptedForDefaultViewer; }
    void setHasPromptedForDefaultViewer(bool value);
    bool suppressDefaultViewerPrompt() const { return m_values.suppressDefaultViewerPrompt; }
    void setSuppressDefaultViewerPrompt(bool value);
    bool showsFilmstrip() const { return m_values.showsFilmstrip; }
    void setShowsFilmstrip(bool value);
    // The height the user chose for the filmstrip; 0 for none chosen.
    double filmstripHeight() const { return m_values.filmstripHeight; }
    void setFilmstripHeight(double value);

    // The number stored under "eraseBrushDiameter", read now; none when the
    // key is absent or holds no number.
    std::optional<double> eraseBrushDiameter() const;

Q_SIGNALS:
    void welcomeProgressChanged(AppPreferences::WelcomeProgress value);
    void analyticsEnabledChanged(bool value);
    void defaultViewChanged(AppPreferences::DefaultView value);
    void scrollWheelActionChanged(AppPreferences::ScrollWheelAction value);
    void canvasBackgroundChanged(AppPreferences::CanvasBackground value);
    void askBeforeTrashChanged(bool value);
    void askBeforeCompressionOverwriteChanged(bool value);
    void preserveMetadataChanged(bool value);
    void defaultCompressionOutputChanged(CompressionOutput value);
    void defaultCompressionFolderChanged(const QUrl &folder);
    void includeLocationChanged(bool value);
    void hasPromptedForDefaultViewerChanged(bool value);
    void suppressDefaultViewerPromptChanged(bool value);
    void showsFilmstripChanged(bool value);
    void filmstripHeightChanged(double value);

private:
    struct Values
    {
        WelcomeProgress welcomeProgress;
        bool analyticsEnabled = true;
        DefaultView defaultView;
        ScrollWheelAction scrollWheelAction;
        CanvasBackground canvasBackground;
        bool askBeforeTrash = true;
        bool askBeforeCompressionOverwrite = true;
        bool preserveMetadata = true;
        CompressionOutput defaultCompressionOutput = CompressionOutput::overwrite;
        QUrl defaultCompressionFolder;
        bool includeLocation = false;
        bool hasPromptedForDefaultViewer = false;
        bool suppressDefaultViewerPrompt = false;
        bool showsFilmstrip = true;
        double filmstripHeight = 0;
    };

    static Values read(const UserDefaults &defaults);
    // Publishes `value` in `field` and then writes `stored` under `key`.
    template <typename Value>
    void assign(Value &field, Value value, void (AppPreferences::*changed)(Value), const QString &key,
                const QJsonValue &stored);
    void write(const QString &key, const QJsonValue &value);
    void storeChanged(const QString &key);

    UserDefaults *m_defaults;
    std::unique_ptr<UserDefaults> m_temporaryDefaults;
    QString m_temporaryDomain;
    Values m_values;
    bool m_hasPendingWelcomeAnimation = false;
    bool m_writing = false;
};
