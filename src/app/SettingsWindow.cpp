/*
 * Builds the settings window: five panes in a tab widget, each made by its own function. A control
 * writes the user's choice straight to the preferences or service behind it, and change signals
 * bring the stored values back into the controls, so changes made elsewhere show too. Three panes
 * leave a refresh function in a member that the signal handlers call. The window has a fixed size
 * that follows the shown tab, and a pending request for the default app pane is honoured on show
 * or, once shown, at once.
 */
#include "app/SettingsWindow.h"

#include "ai/models/AIModelStore.h"
#include "ai/models/views/AIModelComponentsView.h"
#include "chrome/views/CaptionLabel.h"
#include "app/Website.h"
#include "chrome/views/SymbolIcons.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/ApplicationActivity.h"
#include "platform/ReduceMotion.h"
#include "system/AppUpdater.h"
#include "system/DefaultViewerService.h"
#include "system/QuietUpdateDriver.h"
#include "system/UpdateEngine.h"
#include "system/views/QuietUpdateButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Shared by the form rows and the default app pane; the width of the folder button and the indents
// of the captions are computed from it.
constexpr int labelWidth = 138;
constexpr int popUpWidth = 160;

// `title` is the untranslated text that tr() looks up later, `symbol` names the icon, and `usage`
// is the name reported to analytics, which does not vary with the language.
struct TabInfo
{
    const char *title;
    const char *symbol;
    const char *usage;
};

// Indexed by tab number, so the order must match the Tab values and the array of panes in the
// constructor. The macro only marks the titles for translation; the lookup happens when the tabs
// are added.
constexpr TabInfo tabInfo[] = {
    {QT_TRANSLATE_NOOP("SettingsWindow", "General"), "gearshape", "general"},
    {QT_TRANSLATE_NOOP("SettingsWindow", "Export"), "square.and.arrow.up", "export"},
    {QT_TRANSLATE_NOOP("SettingsWindow", "Components"), "arrow.down.circle", "components"},
    {QT_TRANSLATE_NOOP("SettingsWindow", "Default App"), "photo.on.rectangle", "default_app"},
    {QT_TRANSLATE_NOOP("SettingsWindow", "Updates"), "arrow.triangle.2.circlepath", "updates"},
};

// A pane's form: a scroll area around a grid whose first column holds the
// right-aligned row labels.
struct Form
{
    // Plain pointers, with no clean-up here: the scroll area owns the content, whose layout owns
    // the grid. A pane returns `scroll` and lets the Form go.
    QScrollArea *scroll;
    QWidget *content;
    QGridLayout *grid;

    // A negative spacing leaves the vertical spacing to the widget style.
    explicit Form(int rowSpacing = 16)
        : scroll(new QScrollArea), content(new QWidget), grid(new QGridLayout)
    {
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *outer = new QVBoxLayout(content);
        outer->setContentsMargins(32, 28, 32, 28);
        outer->addLayout(grid);
        // Takes up the spare height, so that the rows stay at the top of a tall pane.
        outer->addStretch(1);
        grid->setHorizontalSpacing(12);
        if (rowSpacing >= 0)
            grid->setVerticalSpacing(rowSpacing);
        grid->setColumnStretch(1, 1);
        scroll->setWidget(content);
    }

    // Adds a row; `label` is empty for a row without one.
    QLabel *addRow(const QString &label, QWidget *controls)
    {
        // An empty grid already reports one row, so the first form row lands in row 1 and row 0
        // stays empty, without taking up space.
        const int row = grid->rowCount();
        auto *title = new QLabel(label, content);
        title->setFixedWidth(labelWidth);
        title->setAlignment(Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(title, row, 0, Qt::AlignTop);
        // The controls fill the column, so that captions wrap at its width
        // and fixed-width controls keep the label column at its width.
        auto *holder = new QWidget(content);
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        // A widget whose maximum width was never set reports QWIDGETSIZE_MAX. A pop-up fixed at
        // 160 lies below that and is aligned left; a caption is not and fills the column.
        const bool fixedWidth = controls->maximumWidth() < QWIDGETSIZE_MAX;
        layout->addWidget(controls, 0, fixedWidth ? Qt::AlignLeft : Qt::Alignment());
        grid->addWidget(holder, row, 1, Qt::AlignTop);
        // Returned so that a caller can hide the label together with its controls.
        return title;
    }
};

// A vertical stack of controls for one row.
QWidget *stack(std::initializer_list<QWidget *> widgets, int spacing)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Adding a widget to the layout makes it a child of the holder, so the caller may pass widgets
    // without a parent.
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return holder;
}

// `titles` must be in the order of Enum::allCases(), since the position alone links a title to its
// value. A title that is missing shows as an empty entry.
template<typename Enum>
QComboBox *popUp(const QString &name, const QString &identifier, const QStringList &titles, Enum current,
                 std::function<void(Enum)> assign, int width = popUpWidth)
{
    auto *box = new QComboBox;
    box->setObjectName(identifier);
    box->setAccessibleName(name);
    box->setFixedWidth(width);
    const QList<Enum> cases = Enum::allCases();
    for (int i = 0; i < cases.size(); ++i)
        box->addItem(titles.value(i));
    // A value that is not among the cases gives -1, which leaves the box with no entry selected.
    box->setCurrentIndex(int(cases.indexOf(current)));
    // `activated` comes from a choice by the user and not from setCurrentIndex(), so showing a
    // stored value does not write it back.
    QObject::connect(box, &QComboBox::activated, box, [cases, assign](int index) {
        if (index >= 0 && index < cases.size())
            assign(cases[index]);
    });
    return box;
}

// The state is set before the connection is made; otherwise building the box would already call
// `assign`.
QCheckBox *checkBox(const QString &title, const QString &identifier, bool checked, std::function<void(bool)> assign)
{
    auto *box = new QCheckBox(title);
    box->setObjectName(identifier);
    box->setChecked(checked);
    QObject::connect(box, &QCheckBox::toggled, box, [assign](bool on) { assign(on); });
    return box;
}

// Selects the entry of `box` for `value` without reporting it as a choice.
template<typename Enum>
void showValue(QComboBox *box, Enum value)
{
    // No signal blocker is needed, as popUp() listens to `activated` alone.
    const int index = int(Enum::allCases().indexOf(value));
    if (box->currentIndex() != index)
        box->setCurrentIndex(index);
}

void showValue(QCheckBox *box, bool value)
{
    if (box->isChecked() != value) {
        // `toggled` also fires for changes made by code, so without the blocker merely showing a
        // value would store it through `assign`.
        const QSignalBlocker blocker(box);
        box->setChecked(value);
    }
}

} // namespace

SettingsWindow::SettingsWindow(Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_tabs(new QTabWidget(this))
{
    setWindowTitle(tr("Settings", "Settings window title"));
    // The three hooks are started with defaults and looked up at the time of the click, so the
    // owner can replace them after construction. Until openURL is replaced, the support links open
    // nothing.
    openURL = [](const QUrl &) {};
    chooseFolder = [](QWidget *parent) {
        return QFileDialog::getExistingDirectory(parent, QString(), QString(), QFileDialog::ShowDirsOnly);
    };
    preferredLanguages = &Website::preferredLanguages;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes its size from the layout and cannot be resized by hand; updateSize()
    // changes it by giving the tab widget a new fixed size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_tabs);
    m_tabs->setDocumentMode(true);
    // The panes are listed in the order of the Tab values, because the loop below picks them by
    // tab number.
    QWidget *panes[] = {makeGeneralPane(), makeExportPane(), makeComponentsPane(), makeDefaultAppPane(),
                        makeUpdatesPane()};
    for (int tab = general; tab <= updates; ++tab)
        m_tabs->addTab(panes[tab], symbolIcon(QLatin1String(tabInfo[tab].symbol)), tr(tabInfo[tab].title));
    updateSize();

    // Connected after the tabs are in, because adding the first one already changes the current
    // tab. A tab chosen before the window was ever shown is not reported here; showEvent() reports
    // the one that is then current.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        updateSize();
        if (m_appeared)
            reportTab(tab);
    });
    // The export pane is taller when it shows the folder row, so the window must follow this
    // preference as well as the tab.
    AppPreferences &preferences = m_services.preferences;
    connect(&preferences, &AppPreferences::defaultCompressionOutputChanged, this, [this] { updateSize(); });
    DefaultViewerService &viewer = m_services.defaultViewer;
    connect(&viewer, &DefaultViewerService::changed, this, [this] { m_refreshDefaultApp(); });
    // Before the first show the request is left standing, and showEvent() picks it up.
    connect(&viewer, &DefaultViewerService::showsDefaultSettingsChanged, this, [this] {
        if (m_appeared)
            honourDefaultSettingsRequest();
    });
    // The default viewer can be changed outside the program, so it is read again when the user
    // comes back.
    connect(&m_services.activity, &ApplicationActivity::becameActive, this,
            [this] { m_services.defaultViewer.refresh(); });
    // Escape and Ctrl+W close the window, as they close a panel.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

SettingsWindow::~SettingsWindow() = default;

// Heights leave out the tab bar, which updateSize() adds. Exporting to a folder shows one more row
// and so needs 260 instead of 220. The last return serves a number that is no tab, such as the -1
// of an empty tab widget.
int SettingsWindow::paneHeight(Tab tab, const AppPreferences &preferences)
{
    switch (tab) {
    case general:
        return 318;
    case exportTab:
        return preferences.defaultCompressionOutput() == CompressionOutput::folder ? 260 : 220;
    case components:
        return 190;
    case defaultApp:
        return 390;
    case updates:
        return 270;
    }
    return 318;
}

// When `tab` is already current, no change signal follows, so neither the size is updated nor the
// tab reported.
void SettingsWindow::selectTab(Tab tab)
{
    m_tabs->setCurrentIndex(tab);
}

void SettingsWindow::updateSize()
{
    // The panes scroll within the height of the shown one.
    const int height = paneHeight(Tab(m_tabs->currentIndex()), m_services.preferences);
    // With a tab bar 36 high, for example, the components pane gives 190 + 36 = 226.
    m_tabs->setFixedSize(contentWidth, height + m_tabs->tabBar()->sizeHint().height());
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimized window is
    // restored; they do not count as opening the settings.
    if (event->spontaneous())
        return;
    m_services.defaultViewer.refresh();
    if (m_services.defaultViewer.showsDefaultSettings()) {
        // With the signal blocked the handler for tab changes does not run, so the size is updated
        // by hand. On the first show the tab is then reported once, by the code below.
        const QSignalBlocker blocker(m_tabs);
        selectTab(defaultApp);
        updateSize();
        // The request is used up here, so the next show keeps the tab the user left.
        m_services.defaultViewer.setShowsDefaultSettings(false);
    }
    // Set once and not cleared on closing: the first show reports its tab, later shows do not, and
    // from now on each change of tab does.
    if (!m_appeared) {
        m_appeared = true;
        reportTab(m_tabs->currentIndex());
    }
}

void SettingsWindow::honourDefaultSettingsRequest()
{
    // The signal tells only that the flag changed; one that finds it cleared must not switch the
    // tab.
    if (!m_services.defaultViewer.showsDefaultSettings())
        return;
    selectTab(defaultApp);
    m_services.defaultViewer.setShowsDefaultSettings(false);
}

void SettingsWindow::reportTab(int tab)
{
    // Analytics may be absent, and the range check guards the index into tabInfo, since a tab
    // widget without a current tab gives -1.
    if (!m_services.analytics || tab < 0 || tab > updates)
        return;
    m_services.analytics->captureEvent(AnalyticsEvent::settingsViewed, std::nullopt,
                                       {{AnalyticsProperty::tab, QString::fromLatin1(tabInfo[tab].usage)}});
}

// Each control is built from the stored value and writes to the preference on a change by the
// user; the connections at the end carry changes the other way. The two directions do not loop,
// because showValue() does not count as a choice.
QWidget *SettingsWindow::makeGeneralPane()
{
    // The lambdas below keep this reference, so the preferences must outlive the window.
    AppPreferences &preferences = m_services.preferences;
    Form form;
    QComboBox *defaultView = popUp<AppPreferences::DefaultView>(
        tr("Default View"), QStringLiteral("defaultViewPreference"), {tr("Viewer"), tr("Grid")},
        preferences.defaultView(), [&preferences](auto value) { preferences.setDefaultView(value); });
    form.addRow(tr("Default View"), defaultView);

    QComboBox *scrollWheel = popUp<AppPreferences::ScrollWheelAction>(
        tr("Scroll Wheel"), QStringLiteral("scrollWheelPreference"), {tr("Browse Images"), tr("Zoom")},
        preferences.scrollWheelAction(), [&preferences](auto value) { preferences.setScrollWheelAction(value); });
    QLabel *scrollCaption = captionLabel({}, nullptr);
    scrollCaption->setObjectName(QStringLiteral("scrollWheelCaption"));
    // Copied into the signal handler below, which works because it captures nothing but the
    // label's pointer.
    auto describeWheel = [scrollCaption](AppPreferences::ScrollWheelAction action) {
        scrollCaption->setText(action == AppPreferences::ScrollWheelAction::zoom
                                   ? tr("A mouse wheel zooms around the pointer. Trackpads still scroll.")
                                   : tr("When the whole image is visible, scroll to the next image. Hold Ctrl to "
                                        "zoom."));
    };
    // The caption starts empty, and the change signal does not come for the value already stored.
    describeWheel(preferences.scrollWheelAction());
    form.addRow(tr("Scroll Wheel"), stack({scrollWheel, scrollCaption}, 6));

    QComboBox *background = popUp<AppPreferences::CanvasBackground>(
        tr("Canvas Background"), QStringLiteral("canvasBackgroundPreference"),
        {tr("System"), tr("Light"), tr("Dark")}, preferences.canvasBackground(),
        [&preferences](auto value) { preferences.setCanvasBackground(value); });
    form.addRow(tr("Canvas Background"), background);

    QCheckBox *trash = checkBox(tr("Ask Before Moving to Trash"), QStringLiteral("askBeforeTrashPreference"),
                                preferences.askBeforeTrash(),
                                [&preferences](bool on) { preferences.setAskBeforeTrash(on); });
    form.addRow(tr("File Management"), trash);

    QCheckBox *analytics = checkBox(tr("Help Improve Brevlo"), QStringLiteral("analyticsEnabledPreference"),
                                    preferences.analyticsEnabled(),
                                    [&preferences](bool on) { preferences.setAnalyticsEnabled(on); });
    form.addRow(tr("Privacy"),
                stack({analytics, captionLabel(tr("Share anonymous feature usage to help us improve Brevlo. Your photos, "
                                             "filenames and text stay private."),
                                          nullptr)},
                      6));

    // The control itself is the context of its connection, so the connection ends when the control
    // is deleted.
    connect(&preferences, &AppPreferences::defaultViewChanged, defaultView,
            [defaultView](AppPreferences::DefaultView value) { showValue(defaultView, value); });
    connect(&preferences, &AppPreferences::scrollWheelActionChanged, scrollWheel,
            [scrollWheel, describeWheel](AppPreferences::ScrollWheelAction value) {
                showValue(scrollWheel, value);
                describeWheel(value);
            });
    connect(&preferences, &AppPreferences::canvasBackgroundChanged, background,
            [background](AppPreferences::CanvasBackground value) { showValue(background, value); });
    connect(&preferences, &AppPreferences::askBeforeTrashChanged, trash, [trash](bool on) { showValue(trash, on); });
    connect(&preferences, &AppPreferences::analyticsEnabledChanged, analytics,
            [analytics](bool on) { showValue(analytics, on); });
    return form.scroll;
}

QWidget *SettingsWindow::makeExportPane()
{
    AppPreferences &preferences = m_services.preferences;
    Form form;
    QComboBox *method = popUp<CompressionOutput>(
        tr("Save Method"), QStringLiteral("compressionSaveMethodPreference"),
        {tr("Add _compressed"), tr("Selected Folder"), tr("Overwrite Originals")},
        preferences.defaultCompressionOutput(),
        [&preferences](CompressionOutput value) { preferences.setDefaultCompressionOutput(value); }, 200);
    form.addRow(tr("Compression"), stack({method, captionLabel(tr("Used when opening the compression window."), nullptr)}, 6));

    auto *folder = new QPushButton;
    folder->setObjectName(QStringLiteral("compressionFolderPreference"));
    // What is left of the window's width after both side margins (32 + 32), the label column and
    // the gap of 12. Having a maximum width also makes addRow() align the button left.
    folder->setMaximumWidth(contentWidth - 64 - labelWidth - 12);
    QLabel *folderLabel = form.addRow(tr("Output Folder"), folder);
    connect(folder, &QPushButton::clicked, this, [this, &preferences] {
        // An empty path means that the dialog was cancelled; the folder chosen before is then
        // kept.
        const QString chosen = chooseFolder ? chooseFolder(this) : QString();
        if (!chosen.isEmpty())
            preferences.setDefaultCompressionFolder(QUrl::fromLocalFile(chosen));
    });

    QCheckBox *metadata = checkBox(tr("Preserve Capture Metadata"), QStringLiteral("preserveMetadataPreference"),
                                   preferences.preserveMetadata(),
                                   [&preferences](bool on) { preferences.setPreserveMetadata(on); });
    QCheckBox *location = checkBox(tr("Include Location Information"), QStringLiteral("includeLocationPreference"),
                                   preferences.includeLocation(),
                                   [&preferences](bool on) { preferences.setIncludeLocation(on); });
    form.addRow(tr("Photo Information"), stack({metadata, location}, 8));

    // Sets the whole pane from the preferences each time, whichever of them changed. It must be
    // assigned before the connections below can call it.
    m_refreshExport = [&preferences, method, folder, folderLabel, metadata, location] {
        showValue(method, preferences.defaultCompressionOutput());
        const bool byFolder = preferences.defaultCompressionOutput() == CompressionOutput::folder;
        // Button and label go together, under the same condition that paneHeight() uses for the
        // taller pane.
        folder->setVisible(byFolder);
        folderLabel->setVisible(byFolder);
        // cleanPath() takes off a trailing slash, after which fileName() would be empty:
        // "/data/Photos/" gives "Photos".
        const QUrl &url = preferences.defaultCompressionFolder();
        // A folder name is shown as it is, shortened in the middle.
        const QString name = url.isEmpty() ? tr("Choose Folder…") : QFileInfo(QDir::cleanPath(url.toLocalFile())).fileName();
        // Keeps 24 pixels of the button's greatest width free beside the text, so a long name is
        // shortened instead of being cut off at the edge.
        const int room = folder->maximumWidth() - 24;
        folder->setText(QFontMetrics(folder->font()).elidedText(name, Qt::ElideMiddle, room));
        // Tooltips may be read as rich text, so a folder name with "<" or "&" is escaped to appear
        // literally.
        folder->setToolTip(url.isEmpty() ? QString() : url.toLocalFile().toHtmlEscaped());
        showValue(metadata, preferences.preserveMetadata());
        showValue(location, preferences.includeLocation());
        // Location is part of the metadata, so the box is disabled while none is kept. Its stored
        // choice is untouched and counts again when metadata is turned back on.
        location->setEnabled(preferences.preserveMetadata());
    };
    m_refreshExport();
    // Both signals have the same type, which lets one loop connect them.
    for (auto signal : {&AppPreferences::preserveMetadataChanged, &AppPreferences::includeLocationChanged})
        connect(&preferences, signal, this, [this] { m_refreshExport(); });
    connect(&preferences, &AppPreferences::defaultCompressionOutputChanged, this, [this] { m_refreshExport(); });
    connect(&preferences, &AppPreferences::defaultCompressionFolderChanged, this, [this] { m_refreshExport(); });
    return form.scroll;
}

QWidget *SettingsWindow::makeComponentsPane()
{
    // The single row leaves its spacing to the style; the components view lays out its own
    // contents.
    Form form(-1);
    form.addRow(tr("Local AI Components"), new AIModelComponentsView(m_services.models));
    return form.scroll;
}

// Lays out its own grid instead of using Form, because its labels are centred on their buttons.
// The rows are built once, and m_refreshDefaultApp then only switches what is visible and enabled
// in them.
QWidget *SettingsWindow::makeDefaultAppPane()
{
    DefaultViewerService &viewer = m_services.defaultViewer;
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(18);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    // Holds the parts of a row that change later. The refresh function keeps a copy of the list,
    // while the widgets themselves belong to the pane.
    struct Row
    {
        QString type;
        QWidget *mark;
        QPushButton *button;
    };
    QList<Row> rows;
    const QIcon check = symbolIcon(QStringLiteral("checkmark.circle.fill"));
    for (const QString &type : DefaultViewerService::supportedTypes()) {
        const int row = grid->rowCount();
        auto *label = new QLabel(DefaultViewerService::formatLabel(type));
        label->setTextFormat(Qt::PlainText);
        label->setFixedWidth(labelWidth);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, row, 0);

        auto *mark = new QWidget;
        // The type is part of the object name, here and on the button, so that each row's widgets
        // can be found individually.
        mark->setObjectName(QStringLiteral("isDefault-") + type);
        auto *markLayout = new QHBoxLayout(mark);
        markLayout->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel;
        icon->setPixmap(check.pixmap(16, 16));
        auto *markText = new QLabel(tr("Default"));
        markText->setForegroundRole(QPalette::PlaceholderText);
        markLayout->addWidget(icon);
        markLayout->addWidget(markText);
        markLayout->addStretch(1);
        auto *button = new QPushButton(tr("Set as Default"));
        button->setObjectName(QStringLiteral("setDefault-") + type);
        // The click only asks the service. The row changes from button to mark when the service
        // reports `changed` and the refresh finds the type among the defaults.
        connect(button, &QPushButton::clicked, this, [this, type] { m_services.defaultViewer.setAsDefault(type); });
        auto *cell = new QWidget;
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        // Mark and button share one cell and take turns: the refresh shows exactly one of them.
        cellLayout->addWidget(mark);
        cellLayout->addWidget(button);
        cellLayout->addStretch(1);
        grid->addWidget(cell, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        rows.append({type, mark, button});
    }
    QLabel *explanation = captionLabel(tr("Choose the formats you want to open in Brevlo."), nullptr);
    // The label column plus the grid's gap, 138 + 16 = 154, so the text starts where the buttons
    // do.
    explanation->setContentsMargins(labelWidth + 16, 0, 0, 0);
    column->addWidget(explanation);
    // A copy that is not installed (run from its build folder, say) has no
    // desktop entry for the desktop to start: it cannot become a default.
    QLabel *unavailable = captionLabel(
        tr("Setting a default app needs the program to be installed: its desktop entry (%1) was not found in the "
           "applications folders.")
            .arg(DefaultViewerService::applicationId),
        nullptr);
    unavailable->setObjectName(QStringLiteral("defaultViewerUnavailable"));
    unavailable->setContentsMargins(labelWidth + 16, 0, 0, 0);
    column->addWidget(unavailable);
    QLabel *status = captionLabel({}, nullptr);
    status->setObjectName(QStringLiteral("defaultViewerStatus"));
    column->addWidget(status);
    column->addStretch(1);
    scroll->setWidget(content);

    // `viewer` is kept by reference and asked anew on each run, so the service must outlive the
    // window.
    m_refreshDefaultApp = [&viewer, rows, status, unavailable] {
        for (const Row &row : rows) {
            const bool isDefault = viewer.defaultTypes().contains(row.type);
            row.mark->setVisible(isDefault);
            row.button->setVisible(!isDefault);
            // While one default is being set, the buttons of all rows are disabled, so a second
            // request cannot start from here.
            row.button->setEnabled(viewer.isAvailable() && !viewer.isSettingDefault());
        }
        unavailable->setVisible(!viewer.isAvailable());
        // Hidden without a message, so that the empty label takes up no room in the column.
        status->setVisible(viewer.statusMessage().has_value());
        status->setText(viewer.statusMessage().value_or(QString()));
    };
    m_refreshDefaultApp();
    return scroll;
}

// Draws its state from three objects: the updater for the button, its engine for the settings and
// dates, and its driver for failures. One refresh function reads them all, and each one's change
// signals lead to it.
QWidget *SettingsWindow::makeUpdatesPane()
{
    AppUpdater &updater = m_services.updater;
    Form form;
    auto *version = new QLabel(m_services.versionText);
    version->setTextFormat(Qt::PlainText);
    version->setObjectName(QStringLiteral("versionText"));
    version->setForegroundRole(QPalette::PlaceholderText);
    form.addRow(tr("Brevlo"), version);

    // The state is read from the engine but written through the updater.
    QCheckBox *automatic = checkBox(tr("Automatically Check for Updates"), QStringLiteral("automaticUpdateChecks"),
                                    updater.engine().automaticallyChecksForUpdates(),
                                    [&updater](bool on) { updater.setAutomaticallyChecksForUpdates(on); });
    // Has no text yet; the refresh below gives it the title that fits the updater's state.
    auto *check = new QPushButton;
    check->setObjectName(QStringLiteral("checkForUpdates"));
    connect(check, &QPushButton::clicked, this, [&updater] { updater.checkForUpdates(); });
    auto *quiet = new QuietUpdateButton(updater, ReduceMotion::system(), &symbolIcon);
    quiet->setVisible(quiet->shouldShow());
    // This button decides on its own visibility and is therefore not touched by m_refreshUpdates.
    connect(quiet, &QuietUpdateButton::shownChanged, quiet, &QWidget::setVisible);
    auto *buttons = new QWidget;
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(check);
    buttonRow->addWidget(quiet);
    buttonRow->addStretch(1);
    QLabel *lastTitle = captionLabel(tr("Last Checked"), nullptr);
    QLabel *lastDate = captionLabel({}, nullptr);
    lastDate->setObjectName(QStringLiteral("lastCheckedDate"));
    // Title and date share a holder, so one call hides both when there has been no check.
    QWidget *last = stack({lastTitle, lastDate}, 2);
    last->setObjectName(QStringLiteral("lastChecked"));
    QLabel *failure = captionLabel({}, nullptr);
    failure->setObjectName(QStringLiteral("updateFailure"));
    // A build without an update feed has nothing to check: its controls
    // would do nothing.
    const bool checks = updater.engine().isConfigured();
    // Whether there is a feed was read once above, so this note is set here and not in the
    // refresh.
    QLabel *noFeed = captionLabel(tr("This build does not check for updates."), nullptr);
    noFeed->setObjectName(QStringLiteral("updatesUnavailable"));
    noFeed->setVisible(!checks);
    automatic->setEnabled(checks);
    form.addRow(tr("Updates"), stack({automatic, buttons, last, failure, noFeed}, 12));

    auto *links = new QWidget;
    auto *linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(14);
    // The second value is the page's name on the website; an empty one stands for the home page.
    const std::pair<QString, QString> pages[] = {{tr("Website"), QString()},
                                                 {tr("Help"), QStringLiteral("help")},
                                                 {tr("Contact Support"), QStringLiteral("contact")},
                                                 {tr("Privacy"), QStringLiteral("privacy")}};
    for (const auto &[title, page] : pages) {
        auto *link = new QPushButton(title);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setObjectName(QStringLiteral("supportLink-") + (page.isEmpty() ? QStringLiteral("website") : page));
        // The languages are asked for at the click, so a link follows the preference of that
        // moment and not of the time the window was built.
        connect(link, &QPushButton::clicked, this, [this, page] {
            const QStringList languages = preferredLanguages ? preferredLanguages() : QStringList();
            const QUrl &base = m_services.website;
            if (openURL)
                openURL(page.isEmpty() ? Website::homeURL(base, languages) : Website::pageURL(base, page, languages));
        });
        linkRow->addWidget(link);
    }
    linkRow->addStretch(1);
    form.addRow(tr("Support"), links);

    m_refreshUpdates = [&updater, checks, automatic, check, last, lastDate, failure] {
        // Without a feed the box is shown unticked, whatever the engine has stored. showValue()
        // blocks the signal, so this does not overwrite the stored setting.
        showValue(automatic, checks && updater.engine().automaticallyChecksForUpdates());
        check->setText(updater.checkButtonTitle());
        check->setEnabled(updater.isCheckForUpdatesEnabled());
        const std::optional<QDateTime> date = updater.engine().lastUpdateCheckDate();
        // Before the first check there is no date, and the whole block stays hidden.
        last->setVisible(date.has_value());
        if (date) {
            // The date is turned into local time first and then written in the short form of the
            // program's default locale.
            const QLocale locale;
            lastDate->setText(locale.toString(date->toLocalTime(), locale.dateTimeFormat(QLocale::ShortFormat)));
        }
        const QuietUpdateDriver &driver = updater.driver();
        // Both are required: a failure without a message has nothing to show, and a message in
        // another phase is no failure. This also guards the dereference below.
        const bool failed = driver.phase() == UpdatePhase::failed && driver.message().has_value();
        failure->setVisible(failed);
        failure->setText(failed ? *driver.message() : QString());
    };
    m_refreshUpdates();
    // Each handler repeats the whole refresh, which may run at any time, as it only copies the
    // present state into the controls.
    connect(&updater, &AppUpdater::changed, this, [this] { m_refreshUpdates(); });
    connect(&updater.driver(), &QuietUpdateDriver::changed, this, [this] { m_refreshUpdates(); });
    UpdateEngine &engine = updater.engine();
    connect(&engine, &UpdateEngine::automaticallyChecksForUpdatesChanged, this, [this] { m_refreshUpdates(); });
    connect(&engine, &UpdateEngine::lastUpdateCheckDateChanged, this, [this] { m_refreshUpdates(); });
    connect(&engine, &UpdateEngine::canCheckForUpdatesChanged, this, [this] { m_refreshUpdates(); });
    return form.scroll;
}
