/*
 * Builds the crop bar and keeps it in step with the crop that the store holds. Control runs in a
 * circle: a picked preset or a switched orientation copies the store's crop, changes the copy and
 * hands it to setCrop, and the store's cropChanged signal brings refresh, which rewrites the
 * widgets. The bar keeps no crop of its own. The keys go through shortcuts that click the Cancel
 * and Apply buttons, and updateShortcuts turns these on or off with the crop and the focus.
 */
#include "tools/views/CropControls.h"

#include "workspace/WorkspaceStore.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>

namespace {

QString presetTitle(CropPreset preset)
{
    switch (preset) {
    case CropPreset::free:
        return CropControls::tr("Free", "Crop aspect preset");
    case CropPreset::original:
        return CropControls::tr("Original", "Crop aspect preset");
    case CropPreset::square:
        return CropControls::tr("1:1", "Crop aspect preset");
    case CropPreset::fourThree:
        return CropControls::tr("4:3", "Crop aspect preset");
    case CropPreset::threeTwo:
        return CropControls::tr("3:2", "Crop aspect preset");
    case CropPreset::sixteenNine:
        return CropControls::tr("16:9", "Crop aspect preset");
    }
    // A preset outside the cases above shows its raw value as its title.
    return preset.rawValue();
}

} // namespace

CropControls::CropControls(WorkspaceStore &store, const QIcon &orientationIcon, QWidget *parent)
    : EditBar(parent), m_store(&store)
{
    setObjectName(QStringLiteral("cropControls"));
    QHBoxLayout *row = this->row();
    row->setSpacing(8);

    m_presets = new QComboBox(this);
    m_presets->setAccessibleName(tr("Aspect Ratio", "Crop aspect picker"));
    m_presets->setFixedWidth(presetPickerWidth);
    // The raw value goes in as item data, so refresh and pickPreset find presets by value and do
    // not depend on the order of the list.
    for (const CropPreset preset : CropPreset::allCases())
        m_presets->addItem(presetTitle(preset), preset.rawValue());
    // Connected after the list is filled: the first item added moves the current index from -1 to
    // 0, and the signal would reach pickPreset and overwrite an open crop.
    connect(m_presets, &QComboBox::currentIndexChanged, this, &CropControls::pickPreset);
    row->addWidget(m_presets);

    m_orientation = new QToolButton(this);
    m_orientation->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_orientation->setIcon(orientationIcon);
    m_orientation->setText(tr("Switch Orientation"));
    m_orientation->setToolTip(tr("Switch Orientation"));
    m_orientation->setAccessibleName(tr("Switch Orientation"));
    connect(m_orientation, &QToolButton::clicked, this, &CropControls::switchOrientation);
    row->addWidget(m_orientation);

    // Digits of one width, so that the text does not jitter while a drag
    // changes it.
    m_size = new QLabel(this);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font sized in pixels reports a point size of -1, so the size is copied in whichever unit
    // the bar's font uses.
    if (font().pointSizeF() > 0)
        digits.setPointSizeF(font().pointSizeF());
    else
        digits.setPixelSize(font().pixelSize());
    m_size->setFont(digits);
    m_size->setForegroundRole(QPalette::PlaceholderText);
    m_size->setTextFormat(Qt::PlainText);
    m_size->setAccessibleName(tr("Crop Size"));
    row->addWidget(m_size);

    row->addStretch(1);

    m_cancel = new QPushButton(tr("Cancel"), this);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->endCrop();
    });
    row->addWidget(m_cancel);
    m_apply = new QPushButton(tr("Apply"), this);
    m_apply->setDefault(true);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->applyCrop();
    });
    row->addWidget(m_apply);

    // Escape cancels and Return applies from anywhere in the window while a
    // crop is open: the same as the crop overlay's own keys, so whichever of
    // the two sees a key first, the outcome is the same. The shortcuts stand
    // down while no crop is open (Escape then ends a selection on the canvas)
    // and while a text field has the focus, which keeps both keys.
    const auto addShortcut = [this](const QKeySequence &keys, QPushButton *button) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        // Going through the button keeps keys and clicks on one path.
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
        m_shortcuts.append(shortcut);
    };
    addShortcut(QKeySequence(Qt::Key_Escape), m_cancel);
    addShortcut(QKeySequence(Qt::Key_Return), m_apply);
    addShortcut(QKeySequence(Qt::Key_Enter), m_apply);
    connect(qApp, &QApplication::focusChanged, this, &CropControls::updateShortcuts);

    connect(&store, &WorkspaceStore::cropChanged, this, &CropControls::refresh);
    // A crop that is already open sends no signal, so the first state is read here.
    refresh();
}

// QString::number ignores the locale, which keeps grouping marks out: 4032 stays "4032".
QString CropControls::sizeText(qint64 width, qint64 height)
{
    return tr("%1 × %2", "Crop size: width × height").arg(QString::number(width), QString::number(height));
}

void CropControls::refresh()
{
    const std::optional<CropState> crop = m_store ? m_store->crop() : std::nullopt;
    setVisible(crop.has_value());
    updateShortcuts();
    if (!crop)
        return;
    {
        // Without the blocker, showing the store's preset would count as a pick: pickPreset would
        // apply the preset again and replace a rectangle the user had just dragged.
        const QSignalBlocker blocker(m_presets);
        m_presets->setCurrentIndex(m_presets->findData(crop->preset.rawValue()));
    }
    m_orientation->setEnabled(crop->preset != CropPreset::free && crop->preset != CropPreset::square);
    m_size->setText(sizeText(crop->rect.width, crop->rect.height));
}

void CropControls::updateShortcuts()
{
    const bool on = m_store && m_store->crop() && !isTextInput(QApplication::focusWidget());
    for (QShortcut *shortcut : std::as_const(m_shortcuts))
        shortcut->setEnabled(on);
}

void CropControls::pickPreset(int index)
{
    // An index whose data names no preset leaves the crop alone.
    const std::optional<CropPreset> preset = CropPreset::fromRawValue(m_presets->itemData(index).toString());
    if (!m_store || !m_store->crop() || !preset)
        return;
    CropState crop = *m_store->crop();
    crop.preset = *preset;
    crop.applyPreset();
    m_store->setCrop(crop);
}

void CropControls::switchOrientation()
{
    if (!m_store || !m_store->crop())
        return;
    CropState crop = *m_store->crop();
    crop.portrait = !crop.portrait;
    crop.applyPreset();
    m_store->setCrop(crop);
}
