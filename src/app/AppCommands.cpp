/*
 * Turns menu choices into calls on the current workspace store and on functions the caller
 * supplied, and keeps the actions' titles, check marks and enabled states current. define() fills
 * a table of items once, each joining a QAction to small rules that read a Context. refresh()
 * gathers a Context, applies the rules, then connects to the objects whose signals should bring
 * the next refresh. A triggered action goes through run(), which asks the rule again before acting
 * and refreshes afterwards. The providers must be in place before define(), which reads them to
 * settle the keys of Quit.
 */
#include "app/AppCommands.h"

#include "app/AboutPanel.h"
#include "app/Website.h"
#include "model/edit/ImageEditSession.h"
#include "model/preferences/AppPreferences.h"
#include "platform/Pasteboard.h"
#include "platform/SignalRelay.h"
#include "platform/UndoManager.h"
#include "viewer/CanvasState.h"
#include "workspace/CutoutState.h"
#include "workspace/EnhanceState.h"
#include "workspace/ImageTextActions.h"
#include "workspace/WorkspaceStore.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>

namespace {

// The range is nine whole steps wide, (240 - 96) / 16, so stepping from either end lands exactly
// on the other.
constexpr double smallestThumbnail = 96;
constexpr double largestThumbnail = 240;
constexpr double thumbnailStep = 16;

} // namespace

size_t qHash(AppCommands::Command command, size_t seed)
{
    // The cast picks Qt's integer overload; passing the enum itself would call this function again
    // without end.
    return ::qHash(int(command), seed);
}

// What the rules read, gathered once per refresh or action.
struct AppCommands::Context
{
    // The pointers are borrowed and good only for the refresh or action under way. Running a
    // command may change what they point to, so a Context is not kept afterwards.
    WorkspaceStore *store = nullptr;
    // True only when the focused workspace is this same store, so a rule that tests it needs no
    // null check on the store.
    bool focused = false;
    bool noTextView = true;
    // May be null even with a store, so a rule has to test it before use.
    CanvasState *canvas = nullptr;
    UndoManager *undo = nullptr;

    // The store is tested first because isIdle() needs it. A rule that begins with ready() may use
    // the store without a check of its own.
    bool ready() const { return store && focused && noTextView && store->isIdle(); }
    // Undo and Redo: the store names the history while one may be stepped
    // through (an open cutout's own while the window is otherwise busy).
    bool canStep() const { return store && focused && noTextView && undo; }
    // Does not ask for focus, so the check mark of Markup stays right while another window or a
    // text field has it.
    bool hasMarkup() const { return store && store->markup(); }
    // Zoom commands: ready, not in the grid, and a zoom state.
    bool zoomable() const { return ready() && store->mode() != WorkspaceStore::Mode::grid && canvas; }
};

// One menu item. Without `enabled` the item is always disabled (its feature is
// not built yet); without `run` choosing it does nothing.
struct AppCommands::Item
{
    Command command;
    // Borrowed: the action is a child of the AppCommands object, which deletes it.
    QAction *action = nullptr;
    std::function<bool(const Context &)> enabled;
    std::function<QString(const Context &)> title;
    std::function<bool(const Context &)> checked;
    std::function<void(const Context &)> run;

    // The setters return the item so that define() can chain them after add(), which has set the
    // action by then.
    Item &when(std::function<bool(const Context &)> rule)
    {
        enabled = std::move(rule);
        return *this;
    }
    Item &does(std::function<void(const Context &)> action)
    {
        run = std::move(action);
        return *this;
    }
    Item &titled(std::function<QString(const Context &)> rule)
    {
        title = std::move(rule);
        return *this;
    }
    Item &checks(std::function<bool(const Context &)> rule)
    {
        checked = std::move(rule);
        // Without this Qt ignores setChecked(), and refresh() could show no check mark.
        action->setCheckable(true);
        return *this;
    }
    Item &keys(const QList<QKeySequence> &sequences)
    {
        // Replaces the shortcut add() gave the action. It takes a list because a platform may bind
        // several keys to one standard command.
        action->setShortcuts(sequences);
        return *this;
    }
};

AppCommands::AppCommands(Providers providers, StoreOperations operations, QObject *parent)
    : QObject(parent)
    , m_providers(std::move(providers))
    , m_operations(std::move(operations))
{
    // An invalid address stands for the default site, so that the page links and the About panel
    // have a base to build on.
    if (!m_providers.website.isValid())
        m_providers.website = Website::baseURL();
    define();
    // Moving the focus changes whether the workspace is focused and whether a text field takes the
    // keys, and the objects refresh() watches need not announce either.
    connect(qApp, &QApplication::focusChanged, this, &AppCommands::refresh);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &AppCommands::refresh);
    // add() leaves the actions disabled, so this first pass gives them their real state.
    refresh();
}

AppCommands::~AppCommands()
{
    // The panel is made without a parent, so one that is still open has to be deleted here.
    delete m_aboutPanel;
}

QList<AppCommands::Command> AppCommands::all()
{
    QList<Command> commands;
    // Counts on newWindow being the first and checkForUpdates the last enumerator, without gaps
    // between them. A command outside that range would be missing from the list and from the space
    // define() reserves.
    for (int value = int(Command::newWindow); value <= int(Command::checkForUpdates); ++value)
        commands.append(Command(value));
    return commands;
}

QAction *AppCommands::action(Command command) const
{
    // Gives null for a command that define() has not added.
    return m_actions.value(command);
}

// Repeats the pairs that define() passes to add(), so a change in one place must be made in the
// other. The case labels are commands, while the bare names returned are WorkspaceShortcut values
// brought in by the using declaration.
WorkspaceShortcut AppCommands::shortcut(Command command)
{
    using enum WorkspaceShortcut;
    switch (command) {
    case Command::newWindow:
        return newWindow;
    case Command::open:
        return open;
    case Command::openFolder:
        return openFolder;
    case Command::showInFinder:
        return showInFinder;
    case Command::viewer:
        return viewer;
    case Command::grid:
        return grid;
    case Command::compare:
        return compare;
    case Command::zoomIn:
        return zoomIn;
    case Command::zoomOut:
        return zoomOut;
    case Command::fitToWindow:
        return fitToWindow;
    case Command::actualSize:
        return actualSize;
    case Command::info:
        return info;
    case Command::rotateLeft:
        return rotateLeft;
    case Command::rotateRight:
        return rotateRight;
    case Command::crop:
        return crop;
    case Command::resize:
        return resize;
    case Command::save:
        return save;
    case Command::saveAs:
        return saveAs;
    case Command::exportImage:
        return exportImage;
    case Command::moveToTrash:
        return moveToTrash;
    case Command::markup:
        return markup;
    case Command::erase:
        return erase;
    case Command::removeBackground:
        return removeBackground;
    case Command::enhance:
        return enhance;
    case Command::text:
        return text;
    case Command::compress:
        return compress;
    case Command::convertToJPEG:
        return convertToJPEG;
    case Command::convertToPNG:
        return convertToPNG;
    case Command::share:
        return share;
    case Command::flipHorizontal:
        return flipHorizontal;
    case Command::flipVertical:
        return flipVertical;
    case Command::filmstrip:
        return filmstrip;
    // Commands that get their keys through keys() in define(), such as Undo, Copy and Settings,
    // end here too, so this answer does not mean that a command has no key.
    default:
        return none;
    }
}

WorkspaceStore *AppCommands::store() const
{
    return m_providers.store ? m_providers.store() : nullptr;
}

bool AppCommands::isFocused() const
{
    // Compared by address: a focused workspace other than the acting one counts as not focused,
    // and two nulls do not count as a match.
    WorkspaceStore *acting = store();
    return acting && m_providers.focusedWorkspace && m_providers.focusedWorkspace() == acting;
}

bool AppCommands::acceptsCommands() const
{
    // Builds a new context for each call, so the answer follows the state of the moment and not
    // that of the last refresh.
    return context().ready();
}

bool AppCommands::textInputHasFocus() const
{
    // A supplied function replaces the widget check below entirely.
    if (m_providers.textInputHasFocus)
        return m_providers.textInputHasFocus();
    const QWidget *focus = QApplication::focusWidget();
    // QPlainTextEdit does not derive from QTextEdit, so it needs its own test. The class alone
    // decides, so a read-only editor counts as well. With no focus widget the three casts give
    // null and the answer is false.
    return qobject_cast<const QLineEdit *>(focus) || qobject_cast<const QTextEdit *>(focus)
        || qobject_cast<const QPlainTextEdit *>(focus);
}

AppCommands::Context AppCommands::context() const
{
    Context context;
    context.store = store();
    context.focused = isFocused();
    context.noTextView = !textInputHasFocus();
    // Without a store the canvas and the history keep their null defaults, as they do when the
    // caller supplied no function for them.
    if (context.store) {
        if (m_operations.canvas)
            context.canvas = m_operations.canvas(*context.store);
        if (m_operations.activeUndoManager)
            context.undo = m_operations.activeUndoManager(*context.store);
    }
    return context;
}

AppCommands::Item &AppCommands::add(Command command, const QString &title, WorkspaceShortcut shortcut)
{
    auto *action = new QAction(title, this);
    action->setShortcut(WorkspaceShortcuts::keySequence(shortcut));
    action->setEnabled(false);
    // The lambda holds the command and not the item, so it does not depend on where the item lies
    // in the table; run() looks it up.
    connect(action, &QAction::triggered, this, [this, command] { run(command); });
    m_actions.insert(command, action);
    // The reference is meant for the chain of setters right after add(). Keeping it past the next
    // add() would rely on the table not moving.
    Item &item = m_items.emplace_back();
    item.command = command;
    item.action = action;
    return item;
}

void AppCommands::define()
{
    using Shortcut = WorkspaceShortcut;
    using Mode = WorkspaceStore::Mode;
    m_items.reserve(all().size());

    // File menu.
    add(Command::newWindow, tr("New Window"), Shortcut::newWindow)
        .when([this](const Context &) { return bool(m_providers.newWindow); })
        .does([this](const Context &) { m_providers.newWindow(); });
    // Opening needs an idle store without markup, but neither focus nor the absence of a text
    // field. A store is needed even when openFiles, which takes none, does the work.
    const auto canOpen = [this](const Context &c) {
        return c.store && c.store->isIdle() && !c.hasMarkup()
            && (m_providers.openFiles || m_operations.presentOpenPanel);
    };
    const auto openPanel = [this](bool foldersOnly) {
        // The handler carries foldersOnly with it, so that both items share one body. A supplied
        // openFiles wins; otherwise canOpen has made sure that presentOpenPanel is set.
        return [this, foldersOnly](const Context &c) {
            if (m_providers.openFiles)
                m_providers.openFiles(foldersOnly);
            else
                m_operations.presentOpenPanel(*c.store, foldersOnly);
        };
    };
    add(Command::open, tr("Open…"), Shortcut::open).when(canOpen).does(openPanel(false));
    add(Command::openFolder, tr("Open Folder…"), Shortcut::openFolder).when(canOpen).does(openPanel(true));
    // Saving, export, conversion, sharing, compression and revealing files in
    // the file manager come with their features.
    add(Command::save, tr("Save"), Shortcut::save)
        .when([](const Context &c) { return c.ready() && c.store->canSave(); })
        .does([](const Context &c) { c.store->save(false, false); });
    // An edit-locked image is written as a static copy.
    const auto canSaveAs = [](const Context &c) {
        return c.ready() && c.store->currentAsset() && c.store->isCurrentImageLoaded();
    };
    // The flags of save() tell the commands apart: neither is set for Save, the second for Save As
    // and the first for Export.
    add(Command::saveAs, tr("Save As…"), Shortcut::saveAs)
        .when(canSaveAs)
        .does([](const Context &c) { c.store->save(false, true); });
    add(Command::exportImage, tr("Export…"), Shortcut::exportImage)
        .when(canSaveAs)
        .does([](const Context &c) { c.store->save(true, false); });
    // Calling an empty std::function throws, so the test for its presence has to come before the
    // call. Rules for other optional operations keep the same order.
    const auto canConvert = [this](const Context &c) {
        return c.ready() && m_operations.canConvert && m_operations.canConvert(*c.store);
    };
    const auto convert = [this](ExportFormat format) {
        return [this, format](const Context &c) { m_operations.convert(*c.store, format); };
    };
    // Has a rule but no action of its own: it only carries an enabled state, the same as that of
    // the two conversions.
    add(Command::convertTo, tr("Convert To")).when(canConvert);
    add(Command::convertToJPEG, tr("Convert to JPEG"), Shortcut::convertToJPEG)
        .when(canConvert)
        .does(convert(ExportFormat::jpeg));
    add(Command::convertToPNG, tr("Convert to PNG"), Shortcut::convertToPNG)
        .when(canConvert)
        .does(convert(ExportFormat::png));
    // The check mark does not depend on the rule, so it shows the store's setting while the item
    // is disabled too.
    add(Command::preserveMetadata, tr("Preserve Metadata"))
        .checks([](const Context &c) { return c.store && c.store->preservesConversionMetadata(); })
        .when(canConvert)
        .does([](const Context &c) { c.store->setPreservesConversionMetadata(!c.store->preservesConversionMetadata()); });
    add(Command::share, tr("Share…"), Shortcut::share)
        .titled([](const Context &c) {
            // Asked again at each refresh, so the title follows the current image. With no store
            // or no image it is the plain one.
            const std::optional<ImageAsset> asset = c.store ? c.store->currentAsset() : std::nullopt;
            return asset && asset->isEditLocked() ? tr("Share File…") : tr("Share…");
        })
        .when([this](const Context &c) {
            return c.ready() && !c.hasMarkup() && m_operations.canShare && m_operations.canShare(*c.store);
        })
        .does([this](const Context &c) { m_operations.share(*c.store); });
    add(Command::compress, tr("Compress Images…"), Shortcut::compress)
        .when([this](const Context &c) {
            return c.ready() && m_operations.canCompressSelection && m_operations.canCompressSelection(*c.store);
        })
        .does([this](const Context &c) { m_operations.compressSelection(*c.store); });
    // Asks for focus but not ready(), so files can be revealed while the store is busy or a text
    // field has the keys. The list is fetched once for the rule and again for the action.
    add(Command::showInFinder, tr("Show in File Manager"), Shortcut::showInFinder)
        .when([this](const Context &c) {
            return c.store && c.focused && m_operations.filesToReveal && m_operations.reveal
                && !m_operations.filesToReveal(*c.store).isEmpty();
        })
        .does([this](const Context &c) { m_operations.reveal(*c.store, m_operations.filesToReveal(*c.store)); });
    add(Command::moveToTrash, tr("Move to Trash"), Shortcut::moveToTrash)
        .when([this](const Context &c) {
            return c.ready() && m_operations.canTrashSelection && m_operations.canTrashSelection(*c.store);
        })
        .does([](const Context &) {
            // The focused view answers for what it shows (the canvas or the
            // thumbnails); nothing happens when no view on the way up does.
            for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
                // A view takes part by having an invokable moveToTrash() without arguments. The
                // name is looked up at run time, so renaming it in a view would still compile but
                // end the command there. The nearest such widget gets the call and the walk stops.
                if (widget->metaObject()->indexOfMethod("moveToTrash()") >= 0) {
                    QMetaObject::invokeMethod(widget, "moveToTrash");
                    return;
                }
            }
        });
    // Needs no store, since it acts on the window Qt calls active. run() asks the rule just before
    // the action, so the pointer is not null there.
    add(Command::closeWindow, tr("Close Window"))
        .keys(QKeySequence::keyBindings(QKeySequence::Close))
        .when([](const Context &) { return QApplication::activeWindow() != nullptr; })
        .does([](const Context &) { QApplication::activeWindow()->close(); });
    // Without a way to quit the item has no keys either, so that it cannot
    // shadow a quit shortcut of the windows.
    add(Command::settings, tr("Settings…"))
        .keys({QKeySequence(Qt::CTRL | Qt::Key_Comma)})
        .when([this](const Context &) { return bool(m_providers.settings); })
        .does([this](const Context &) { m_providers.settings(); });
    // The keys are settled once, here, while the enabled state is worked out at each refresh.
    add(Command::quit, tr("Quit Brevlo"))
        .keys(m_providers.quit ? QKeySequence::keyBindings(QKeySequence::Quit) : QList<QKeySequence>())
        .when([this](const Context &) { return bool(m_providers.quit); })
        .does([this](const Context &) { m_providers.quit(); });

    // Edit menu.
    // An open edit tool that answers Undo itself takes it from the image's
    // history (the erase tool: its last stroke, then its last erase).
    const auto toolUndoes = [](const Context &c) {
        // The title, the rule and the action all ask this question, so that they agree on which
        // history is stepped through.
        return c.store && c.focused && c.noTextView && c.store->editToolHandlesUndo();
    };
    add(Command::undo, UndoManager::undoMenuTitle({}))
        .keys(QKeySequence::keyBindings(QKeySequence::Undo))
        .titled([toolUndoes](const Context &c) {
            // While a tool answers Undo the title carries no action name, because the one in
            // c.undo would describe a step that is not the next to be undone.
            return UndoManager::undoMenuTitle(c.undo && !toolUndoes(c) ? c.undo->undoActionName() : QString());
        })
        .when([toolUndoes](const Context &c) {
            // Returning here keeps the other history from enabling the item when the tool has
            // nothing left to undo.
            if (toolUndoes(c))
                return c.store->editToolCanUndo();
            return c.canStep() && c.undo->canUndo();
        })
        .does([toolUndoes](const Context &c) {
            if (toolUndoes(c))
                c.store->undoInEditTool();
            else
                c.undo->undo();
        });
    // Redo has no branch for tools: it steps through c.undo only, which canStep() has found to be
    // set before canRedo() is called.
    add(Command::redo, UndoManager::redoMenuTitle({}))
        .keys(QKeySequence::keyBindings(QKeySequence::Redo))
        .titled([](const Context &c) {
            return UndoManager::redoMenuTitle(c.undo ? c.undo->redoActionName() : QString());
        })
        .when([](const Context &c) { return c.canStep() && c.undo->canRedo(); })
        .does([](const Context &c) { c.undo->redo(); });

    // The focused view copies what it shows (the canvas or the thumbnails);
    // text fields take the key themselves.
    const auto copier = []() -> QWidget * {
        // Starts at the focused widget and stops at the nearest one with a copy() method; null
        // when there is none up to the window.
        for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
            if (widget->metaObject()->indexOfMethod("copy()") >= 0)
                return widget;
        }
        return nullptr;
    };
    add(Command::copy, tr("Copy"))
        .keys(QKeySequence::keyBindings(QKeySequence::Copy))
        .when([copier](const Context &c) {
            QWidget *view = copier();
            // Stays false when the view has no invokable canCopy() that returns bool, because
            // invokeMethod() then fails. Since ready() is not asked, copying also works while the
            // store is busy.
            bool can = false;
            return c.focused && view && QMetaObject::invokeMethod(view, "canCopy", Q_RETURN_ARG(bool, can)) && can;
        })
        .does([copier](const Context &) {
            if (QWidget *view = copier())
                QMetaObject::invokeMethod(view, "copy");
        });

    // Image menu. The AI tools come with their features.
    add(Command::text, tr("Text"), Shortcut::text)
        .checks([](const Context &c) { return c.canvas && c.canvas->isLiveTextActive(); })
        .when([](const Context &c) { return c.ready() && c.store->text().canUseLiveText(); })
        .does([](const Context &c) { c.store->text().toggleLiveText(); });
    add(Command::copyAllText, tr("Copy All Text"))
        .keys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)})
        .when([](const Context &c) { return c.ready() && c.store->text().canTranslate(); })
        .does([](const Context &c) { c.store->text().recognizeText(false); });
    // A translation that is present keeps the item enabled even when canTranslate() says no, so
    // that it can still be toggled.
    add(Command::translate, tr("Translate"))
        .checks([](const Context &c) { return c.store && c.store->imageTranslation().result.has_value(); })
        .when([](const Context &c) {
            return c.ready() && (c.store->text().canTranslate() || c.store->imageTranslation().result);
        })
        .does([](const Context &c) { c.store->text().toggleTranslation(); });
    add(Command::copyTranslation, tr("Copy Translation"))
        .when([](const Context &c) { return c.ready() && c.store->imageTranslation().result; })
        .does([](const Context &c) { c.store->text().copyTranslation(Pasteboard::general()); });
    // With markup open canBeginEditing() is not asked, so the item that opened markup can also
    // close it.
    add(Command::markup, tr("Markup"), Shortcut::markup)
        .checks([](const Context &c) { return c.hasMarkup(); })
        .when([this](const Context &c) {
            return c.ready() && m_operations.toggleMarkup && (c.hasMarkup() || c.store->canBeginEditing());
        })
        .does([this](const Context &c) { m_operations.toggleMarkup(*c.store); });
    add(Command::erase, tr("Erase Objects…"), Shortcut::erase)
        .when([](const Context &c) { return c.ready() && c.store->canBeginEditing(); })
        .does([](const Context &c) { c.store->startErase(); });
    add(Command::removeBackground, tr("Remove Background"), Shortcut::removeBackground)
        .when([](const Context &c) { return c.ready() && c.store->canBeginEditing(); })
        .does([](const Context &c) { c.store->startCutout(); });
    add(Command::enhance, tr("Enhance"), Shortcut::enhance)
        .when([](const Context &c) { return c.ready() && c.store->canBeginEditing(); })
        .does([](const Context &c) { c.store->startEnhance(); });
    add(Command::crop, tr("Crop"), Shortcut::crop)
        // An open crop keeps the window busy; the command then applies it.
        .when([](const Context &c) { return c.store && c.focused && c.noTextView && c.store->canCrop(); })
        .does([](const Context &c) { c.store->toggleCrop(); });
    add(Command::resize, tr("Resize Image…"), Shortcut::resize)
        .when([this](const Context &c) { return c.ready() && m_operations.showResize && c.store->canBeginEditing(); })
        .does([this](const Context &c) { m_operations.showResize(*c.store); });
    // One rule and one maker of handlers serve the four rotations and flips, which differ only in
    // their GeometryCommand.
    const auto canTransform = [this](const Context &c) {
        return c.ready() && m_operations.transformImage && c.store->canBeginEditing();
    };
    const auto transform = [this](GeometryCommand command) {
        return [this, command](const Context &c) { m_operations.transformImage(*c.store, command); };
    };
    add(Command::rotateLeft, tr("Rotate Left"), Shortcut::rotateLeft)
        .when(canTransform)
        .does(transform(GeometryCommand::rotateLeft));
    add(Command::rotateRight, tr("Rotate Right"), Shortcut::rotateRight)
        .when(canTransform)
        .does(transform(GeometryCommand::rotateRight));
    add(Command::flipHorizontal, tr("Flip Horizontal"), Shortcut::flipHorizontal)
        .when(canTransform)
        .does(transform(GeometryCommand::flipHorizontal));
    add(Command::flipVertical, tr("Flip Vertical"), Shortcut::flipVertical)
        .when(canTransform)
        .does(transform(GeometryCommand::flipVertical));

    // View menu.
    add(Command::info, tr("Info"), Shortcut::info)
        .checks([](const Context &c) { return c.store && c.store->isInspectorPresented(); })
        .when([this](const Context &c) { return m_operations.hasInspector && c.focused; })
        .does([](const Context &c) { c.store->setInspectorPresented(!c.store->isInspectorPresented()); });
    const auto canSwitchMode = [](const Context &c) {
        return c.ready() && c.store->session() && !c.hasMarkup();
    };
    add(Command::viewer, tr("Viewer"), Shortcut::viewer)
        .when(canSwitchMode)
        .does([](const Context &c) { c.store->setMode(Mode::viewer); });
    add(Command::grid, tr("Grid"), Shortcut::grid)
        .when([this, canSwitchMode](const Context &c) { return m_operations.hasGridView && canSwitchMode(c); })
        .does([](const Context &c) { c.store->setMode(Mode::grid); });
    add(Command::compare, tr("Compare Two Images"), Shortcut::compare)
        .when([this](const Context &c) {
            return c.ready() && m_operations.canCompare && m_operations.canCompare(*c.store);
        })
        .does([](const Context &c) { c.store->setMode(Mode::compare); });
    action(Command::compare)->setToolTip(tr("Select exactly two images to compare."));
    // Enabled in compare mode only, though the check mark shows the setting in the other modes
    // too.
    add(Command::syncZoomAndPan, tr("Sync Zoom and Pan"))
        .checks([](const Context &c) { return c.store && c.store->syncViewports(); })
        .when([](const Context &c) { return c.ready() && c.store->mode() == Mode::compare && !c.hasMarkup(); })
        .does([](const Context &c) { c.store->setSyncViewports(!c.store->syncViewports()); });
    // Neither focus nor a text field matters to the thumbnail size; its items
    // can only be chosen while their submenu can open.
    const auto canSizeThumbnails = [](const Context &c) {
        return c.store && c.store->mode() == Mode::grid && c.store->isIdle() && !c.hasMarkup();
    };
    add(Command::thumbnailSize, tr("Thumbnail Size")).when(canSizeThumbnails);
    add(Command::smallerThumbnails, tr("Smaller Thumbnails"))
        .when([canSizeThumbnails](const Context &c) {
            // The strict test matters below the limit as well: at 90 the action would give max(74,
            // 96) and make the thumbnails larger.
            return canSizeThumbnails(c) && c.store->thumbnailSize() > smallestThumbnail;
        })
        .does([](const Context &c) {
            // A size off the steps stops at the limit: 100 gives max(84, 96), which is 96.
            c.store->setThumbnailSize(std::max(c.store->thumbnailSize() - thumbnailStep, smallestThumbnail));
        });
    add(Command::largerThumbnails, tr("Larger Thumbnails"))
        .when([canSizeThumbnails](const Context &c) {
            return canSizeThumbnails(c) && c.store->thumbnailSize() < largestThumbnail;
        })
        .does([](const Context &c) {
            // From 230 a full step would reach 246, so the limit of 240 is used.
            c.store->setThumbnailSize(std::min(c.store->thumbnailSize() + thumbnailStep, largestThumbnail));
        });
    add(Command::filmstrip, tr("Hide Filmstrip"), Shortcut::filmstrip)
        .titled([](const Context &c) {
            // The title names what choosing the item will do, the opposite of the present state.
            // Without a store it stays Hide Filmstrip.
            return c.store && !c.store->preferences().showsFilmstrip() ? tr("Show Filmstrip") : tr("Hide Filmstrip");
        })
        .when([this](const Context &c) {
            // The session is tested before its assets are counted, and a single image leaves the
            // item disabled.
            return m_operations.hasFilmstrip && c.ready() && c.store->session()
                && c.store->session()->assets.size() >= 2;
        })
        .does([](const Context &c) {
            AppPreferences &preferences = c.store->preferences();
            preferences.setShowsFilmstrip(!preferences.showsFilmstrip());
        });
    add(Command::previousImage, tr("Previous Image"))
        .when([this](const Context &c) {
            if (!c.ready() || c.hasMarkup() || !m_operations.moveSelection)
                return false;
            // Without an active image there is no previous one, and at index 0 the item is
            // disabled, so the selection does not wrap round.
            const std::optional<qsizetype> position = c.store->selection().activeIndex();
            return position && *position > 0;
        })
        .does([this](const Context &c) {
            m_operations.moveSelection(*c.store, -1, false, QStringLiteral("keyboard"));
        });
    add(Command::nextImage, tr("Next Image"))
        .when([this](const Context &c) {
            if (!c.ready() || c.hasMarkup() || !m_operations.moveSelection || !c.store->session())
                return false;
            // Unlike in Previous Image, a missing active index counts as 0. With three images,
            // positions 0 and 1 allow the step, while 2 does not because 2 < 2 is false.
            const qsizetype position = c.store->selection().activeIndex().value_or(0);
            return position < c.store->session()->assets.size() - 1;
        })
        .does([this](const Context &c) {
            m_operations.moveSelection(*c.store, 1, false, QStringLiteral("keyboard"));
        });
    // zoomable() tests the canvas before the zoom rules use it, which is why the handlers can use
    // the pointer unchecked.
    add(Command::zoomIn, tr("Zoom In"), Shortcut::zoomIn)
        .when([](const Context &c) { return c.zoomable() && c.canvas->canZoomIn(); })
        .does([](const Context &c) { c.canvas->zoomIn(); });
    add(Command::zoomOut, tr("Zoom Out"), Shortcut::zoomOut)
        .when([](const Context &c) { return c.zoomable() && c.canvas->canZoomOut(); })
        .does([](const Context &c) { c.canvas->zoomOut(); });
    add(Command::fitToWindow, tr("Fit to Window"), Shortcut::fitToWindow)
        .when([](const Context &c) { return c.zoomable() && c.canvas->isAvailable(); })
        .does([](const Context &c) { c.canvas->zoomToFit(); });
    add(Command::actualSize, tr("Actual Size"), Shortcut::actualSize)
        .when([](const Context &c) { return c.zoomable() && c.canvas->isAvailable(); })
        .does([](const Context &c) { c.canvas->zoomToActualSize(); });
    // The customisable toolbar comes with the window's toolbar.
    add(Command::customizeToolbar, tr("Customize Toolbar…"))
        .when([this](const Context &c) { return c.focused && bool(m_providers.customizeToolbar); })
        .does([this](const Context &) { m_providers.customizeToolbar(); });

    // Help menu.
    const auto page = [this](const QString &word) {
        // The word is captured by value because the handler outlives this call to define().
        return [this, word](const Context &) { openWebsitePage(word); };
    };
    // The help pages and the About panel need no workspace, so their items stay enabled without a
    // store.
    const auto always = [](const Context &) { return true; };
    add(Command::help, tr("Brevlo Help")).when(always).does(page(QStringLiteral("help")));
    add(Command::whatsNew, tr("What's New")).when(always).does(page(QStringLiteral("changelog")));
    add(Command::contactSupport, tr("Contact Support")).when(always).does(page(QStringLiteral("contact")));
    add(Command::privacy, tr("Privacy")).when(always).does(page(QStringLiteral("privacy")));
    add(Command::about, tr("About Ostrani")).when(always).does([this](const Context &) { showAbout(); });
    add(Command::checkForUpdates, tr("Check for Updates…"))
        .when([this](const Context &) {
            // Both functions must exist before the last term asks whether a check is possible now.
            return m_providers.canCheckForUpdates && m_providers.checkForUpdates && m_providers.canCheckForUpdates();
        })
        .does([this](const Context &) { m_providers.checkForUpdates(); });
}

void AppCommands::run(Command command)
{
    // Searched by command and not by position, so the items may be added in any order.
    const auto item = std::find_if(m_items.begin(), m_items.end(),
                                   [command](const Item &candidate) { return candidate.command == command; });
    if (item == m_items.end())
        return;
    // The state may have changed since the menu was drawn: the rule is asked
    // again and a disabled command does nothing.
    const Context now = context();
    // The handlers use the store and the canvas unchecked because their rule has just passed on
    // this same Context.
    if (item->enabled && item->run && item->enabled(now))
        item->run(now);
    // Needed even when nothing ran: Qt has already flipped the mark of a checkable action when
    // triggered() arrives, and this sets it back to the true state.
    refresh();
}

void AppCommands::refresh()
{
    // A signal sent by a watched object during the pass would lead back here and recurse. The
    // nested call is dropped and not made up for later.
    if (m_refreshing)
        return;
    m_refreshing = true;
    const Context now = context();
    for (Item &item : m_items) {
        if (item.title)
            item.action->setText(item.title(now));
        // setChecked() emits toggled() but not triggered(), so showing a state here does not run
        // the command.
        if (item.checked)
            item.action->setChecked(item.checked(now));
        // An item without a rule ends up disabled, and the first test keeps an empty function from
        // being called.
        item.action->setEnabled(item.enabled && item.enabled(now));
    }

    // Built in a fixed order, since watch() compares it with the last list element by element and
    // reconnects on a difference.
    QList<QObject *> watched;
    if (now.store) {
        watched = {now.store, &now.store->fileUndo()};
        // Edit sessions and tools come and go, so the list is gathered anew from the store at each
        // refresh.
        if (const ImageEditSession *edits = now.store->currentEditSession())
            watched.append(&edits->undoManager());
        if (now.store->erase())
            watched.append(now.store->erase().get());
        if (now.store->enhancement())
            watched.append(now.store->enhancement().get());
        // The background-removal tool's own undo history appears once its
        // detection ends, which the tool announces itself.
        if (now.store->cutout())
            watched.append(now.store->cutout().get());
    }
    if (now.canvas)
        watched.append(now.canvas);
    // The active history may already be listed, for instance as the file history. Listing it twice
    // would call refresh() twice for each of its signals.
    if (now.undo && !watched.contains(now.undo))
        watched.append(now.undo);
    // With neither a store nor a canvas the list is empty, and watch() then drops the old
    // connections.
    watch(watched);
    m_refreshing = false;
}

void AppCommands::watch(const QList<QObject *> &objects)
{
    // A QPointer turns null when its object is destroyed, so a new object at the same address is
    // not taken for the old one and does get connected.
    QList<QPointer<QObject>> wanted(objects.begin(), objects.end());
    if (wanted == m_watched)
        return;
    // Without this an object that stays in the list would be connected a second time, and each of
    // its signals would refresh twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_watches))
        disconnect(connection);
    m_watches.clear();
    m_watched = wanted;

    // Every change an object publishes may change a title, a check mark or an
    // enabled state; its destruction does not (the providers stop naming it).
    for (QObject *object : objects)
        m_watches.append(connectEverySignal(*object, *this, "refresh()"));
}

void AppCommands::openWebsitePage(const QString &page)
{
    // The languages are asked for at each call, so a changed preference counts for the next page
    // opened.
    const QStringList languages =
        m_providers.preferredLanguages ? m_providers.preferredLanguages() : Website::preferredLanguages();
    const QUrl url = Website::pageURL(m_providers.website, page, languages);
    if (m_providers.openURL)
        m_providers.openURL(url);
    else
        QDesktopServices::openUrl(url);
}

void AppCommands::showAbout()
{
    // A supplied function replaces the built-in panel entirely.
    if (m_providers.about) {
        m_providers.about();
        return;
    }
    // One panel at a time: choosing the item again brings it forward.
    if (!m_aboutPanel) {
        const QStringList languages =
            m_providers.preferredLanguages ? m_providers.preferredLanguages() : Website::preferredLanguages();
        m_aboutPanel = new AboutPanel(aboutPanelOptions(ApplicationInfo::current(), m_providers.website, languages));
        // Closing destroys the panel, so the test above relies on m_aboutPanel reading null
        // afterwards. The next choice then builds a new panel in the languages preferred by then.
        m_aboutPanel->setAttribute(Qt::WA_DeleteOnClose);
    }
    // show() changes nothing for a panel that is already visible, so the two calls after it are
    // what bring it out from behind other windows.
    m_aboutPanel->show();
    m_aboutPanel->raise();
    m_aboutPanel->activateWindow();
}
