/*
 * Keeps a strip of labels and buttons in step with the store's current asset. Signals of the store
 * and the canvas run refresh(), which sets the texts, enables the export button and ends in
 * refreshPlayback(); the player's own signals run only the latter. player() looks the playback
 * object up afresh, while m_player remembers the one whose signals are connected. Clicks go to
 * togglePlayback(), which drives the player, and to act(), which runs one of the two callbacks.
 */
#include "chrome/views/ImageContentControls.h"

#include "chrome/views/SymbolIcons.h"
#include "model/pipeline/ImagePlayback.h"
#include "viewer/CanvasState.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/WorkspaceStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

constexpr int spacing = 12;
constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 6;
constexpr int minimumGap = 4;
constexpr double captionScale = 0.85;
constexpr double smallControlScale = 0.92;

QLabel *captionLabel(QWidget *parent, QFont::Weight weight)
{
    auto *label = new QLabel(parent);
    // Plain text keeps a format name or a player message from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    // A palette role instead of a fixed colour lets the text follow palette changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * captionScale);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

} // namespace

ImageContentControls::ImageContentControls(WorkspaceStore &store, CanvasState &canvas, Actions actions,
                                           QWidget *parent)
    : QWidget(parent), m_store(&store), m_canvas(&canvas), m_actions(std::move(actions)),
      m_playbackButton(new QToolButton(this)), m_message(captionLabel(this, QFont::Normal)),
      m_format(captionLabel(this, QFont::Medium)), m_hint(captionLabel(this, QFont::Normal)),
      m_button(new QPushButton(this))
{
    setObjectName(QStringLiteral("imageContentControls"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->setSpacing(spacing);

    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * smallControlScale);
    m_playbackButton->setObjectName(QStringLiteral("toggleImagePlayback"));
    m_playbackButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_playbackButton->setFont(small);
    m_button->setObjectName(QStringLiteral("createStaticImageCopy"));
    m_button->setFont(small);

    layout->addWidget(m_playbackButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_message, 0, Qt::AlignVCenter);
    layout->addWidget(m_format, 0, Qt::AlignVCenter);
    layout->addWidget(m_hint, 0, Qt::AlignVCenter);
    // This adds 4 - 12 = -8 px to the layout's own 12 px spacing, so at least 4 px remain before
    // the button; the stretch takes up any width left over.
    layout->addSpacing(minimumGap - spacing);
    layout->addStretch(1);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);

    connect(m_playbackButton, &QToolButton::clicked, this, &ImageContentControls::togglePlayback);
    connect(m_button, &QPushButton::clicked, this, &ImageContentControls::act);
    // A braced list has a single element type, so each loop can only hold signals of the same
    // signature. A signal with another signature needs its own loop or connect call.
    for (auto signal : {&WorkspaceStore::sessionChanged, &WorkspaceStore::selectionChanged,
                        &WorkspaceStore::conversionProgressChanged, &WorkspaceStore::enhancementChanged,
                        &WorkspaceStore::cutoutChanged, &WorkspaceStore::eraseChanged, &WorkspaceStore::cropChanged})
        connect(&store, signal, this, &ImageContentControls::refresh);
    for (auto signal : {&WorkspaceStore::isResizePresentedChanged, &WorkspaceStore::isWritingChanged,
                        &WorkspaceStore::isPreparingCompressionChanged, &WorkspaceStore::isRemovingBackgroundChanged,
                        &WorkspaceStore::isTransferringChanged, &WorkspaceStore::isMovingFilesChanged})
        connect(&store, signal, this, &ImageContentControls::refresh);
    connect(&store, &WorkspaceStore::modeChanged, this, &ImageContentControls::refresh);
    connect(&canvas, &CanvasState::isAvailableChanged, this, &ImageContentControls::refresh);
    // The signals only report changes, so the initial state has to be filled in here.
    refresh();
}

// Only a still image gets past the switch, so the edit lock decides between hints for that kind
// alone. An animation has no hint, and refresh() then hides the label.
std::optional<QString> ImageContentControls::hintText(const ImageAsset &asset)
{
    switch (asset.contentKind()) {
    case ImageAsset::ContentKind::vector:
        return tr("Convert a copy to edit. The SVG stays unchanged.", "Hint for SVG images");
    case ImageAsset::ContentKind::multiImage:
        return tr("First image only", "Hint for files with several images");
    case ImageAsset::ContentKind::animated:
        return std::nullopt;
    case ImageAsset::ContentKind::still:
        break;
    }
    if (asset.isEditLocked())
        return tr("Create an image copy to edit. The original stays unchanged.", "Hint for Photoshop and raw files");
    return tr("Export a copy to save edits in this format.", "Hint for formats that cannot be saved in place");
}

QString ImageContentControls::buttonTitle(const ImageAsset &asset)
{
    switch (asset.contentKind()) {
    case ImageAsset::ContentKind::vector:
        return tr("Convert to Image…", "Button making a static copy of an SVG");
    case ImageAsset::ContentKind::multiImage:
        return tr("Extract First Image…", "Button making a static copy of the first image");
    case ImageAsset::ContentKind::animated:
        return tr("Edit Current Frame…", "Button making a static copy of the current frame");
    case ImageAsset::ContentKind::still:
        break;
    }
    return tr("Export…", "Button exporting a copy of the image");
}

void ImageContentControls::refresh()
{
    // The QPointer turns null when the store is destroyed. That case is handled like having no
    // asset: the texts are empty and the button is disabled.
    const std::optional<ImageAsset> asset = m_store ? m_store->currentAsset() : std::nullopt;
    m_format->setText(asset ? asset->formatName() : QString());
    const std::optional<QString> hint = asset ? hintText(*asset) : std::nullopt;
    m_hint->setText(hint.value_or(QString()));
    m_hint->setVisible(hint.has_value());
    m_button->setText(asset ? buttonTitle(*asset) : tr("Export…", "Button exporting a copy of the image"));
    // An edit-locked asset takes the static copy, any other case the export. act() makes the same
    // choice at the click, so the two must be changed together or the button's enabled state would
    // describe the wrong callback.
    const std::function<void()> &action =
        asset && asset->isEditLocked() ? m_actions.createStaticCopy : m_actions.exportCopy;
    // The order matters: an asset exists only if m_store does, so the store is not dereferenced
    // when it is null. An empty callback tests false and leaves the button disabled.
    m_button->setEnabled(asset && action && m_store->isCurrentImageLoaded() && m_store->isIdle());
    refreshPlayback();
}

// Null unless the current image is animated and the live canvas is an ImageScrollView. The caller
// gets a pointer it does not own, into the view.
ImagePlayback *ImageContentControls::player() const
{
    const std::optional<ImageAsset> asset = m_store ? m_store->currentAsset() : std::nullopt;
    if (!asset || asset->contentKind() != ImageAsset::ContentKind::animated || !m_canvas)
        return nullptr;
    ZoomableCanvas *canvas = m_canvas->canvas();
    auto *view = canvas ? qobject_cast<ImageScrollView *>(canvas->canvasObject()) : nullptr;
    return view ? &view->playback() : nullptr;
}

void ImageContentControls::refreshPlayback()
{
    ImagePlayback *player = this->player();
    // Connections change only when the player does. Without this test every refresh would connect
    // again, and one signal would then run refreshPlayback() several times.
    if (player != m_player) {
        // m_player is null if the old player has been destroyed, and Qt has dropped its
        // connections by then.
        if (m_player)
            m_player->disconnect(this);
        m_player = player;
        if (player) {
            connect(player, &ImagePlayback::isPlayingChanged, this, &ImageContentControls::refreshPlayback);
            connect(player, &ImagePlayback::messageChanged, this, &ImageContentControls::refreshPlayback);
        }
    }
    m_playbackButton->setVisible(player);
    const bool playing = player && player->isPlaying();
    m_playbackButton->setText(playing ? tr("Pause", "Pauses an animated image") : tr("Play", "Plays an animated image"));
    m_playbackButton->setIcon(symbolIcon(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill")));
    // The message is shown only while the player has one; without a player the label is emptied
    // and hidden.
    const std::optional<QString> message = player ? player->message() : std::nullopt;
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
}

// Leaves the button's text and icon alone: they follow when the player emits isPlayingChanged.
void ImageContentControls::togglePlayback()
{
    if (!m_player)
        return;
    if (m_player->isPlaying())
        m_player->pause();
    else
        m_player->play();
}

void ImageContentControls::act()
{
    const std::optional<ImageAsset> asset = m_store ? m_store->currentAsset() : std::nullopt;
    // The asset is read again at the click, while the enabled state carries the loaded and idle
    // checks of the last refresh.
    if (!asset || !m_button->isEnabled())
        return;
    const std::function<void()> &action = asset->isEditLocked() ? m_actions.createStaticCopy : m_actions.exportCopy;
    if (action)
        action();
}
