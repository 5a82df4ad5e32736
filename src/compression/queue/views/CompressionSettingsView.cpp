/*
 * Builds the compression settings form and keeps it in step with the queue's options. A user's
 * change goes through edit(), which alters a copy of the options, hands it to the queue and calls
 * refresh() to set the controls from the result. m_fields holds what the options cannot: the text
 * being typed, the unit and whether a Custom entry was picked. Handlers must update m_fields
 * before they commit, because refresh() reads both, and refresh() must not set off the handlers
 * again.
 */
#include "compression/queue/views/CompressionSettingsView.h"

#include "compression/engine/EncodedSizeEstimate.h"
#include "compression/queue/CompressionQueue.h"
#include "chrome/views/CaptionLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Custom comes right after the offered values, so its index equals their count. The size picker
// has one more entry in front, Keep Original Size: with four offered sides they would be entries 1
// to 4 and Custom entry 5.
constexpr int customEntryIndexOfTargets = int(CompressionSettingsFields::offeredTargets.size());
constexpr int customEntryIndexOfSizes = int(CompressionSettingsFields::offeredLongestSides.size()) + 1;

QLabel *redCaption(const QString &text, QWidget *parent)
{
    QLabel *label = captionLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    label->setPalette(palette);
    // The colour was set for WindowText, so the label must also paint with that role, whichever
    // one captionLabel() chose.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

// A form row: the title on the left, the control on the right.
QWidget *row(const QString &title, QWidget *control, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(title, line);
    label->setBuddy(control);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(control);
    return line;
}

// One group of the form; its rows are added to the returned layout.
QVBoxLayout *section(QVBoxLayout *form, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(10, 8, 10, 8);
    rows->setSpacing(6);
    form->addWidget(box);
    return rows;
}

// The entries keep the order of `titles`; handlers and refresh() turn an index back into a value
// by position, so both must use the same list. The accessible name is set because the visible
// title is a separate label.
QComboBox *picker(const QString &name, const char *identifier, const QStringList &titles, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(identifier));
    box->setAccessibleName(name);
    box->addItems(titles);
    return box;
}

// For an index of -1, as indexOf() gives for a value not in the list, the box shows no entry.
void select(QComboBox *box, int index)
{
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(index);
}

// Sets a field's text only when it differs, so that typing keeps its cursor
// and its own undo.
void showText(QLineEdit *field, const QString &text)
{
    if (field->text() != text) {
        // Without the blocker, textChanged would commit the text being shown as if it had been
        // typed.
        const QSignalBlocker blocker(field);
        field->setText(text);
    }
}

} // namespace

CompressionSettingsView::CompressionSettingsView(CompressionQueue &queue, std::function<void()> chooseFolder,
                                                 QWidget *parent)
    : QWidget(parent), m_queue(&queue), m_chooseFolder(std::move(chooseFolder))
{
    setFixedWidth(paneWidth);
    // Has no parent yet; the scroll area takes ownership in setWidget() below.
    auto *content = new QWidget;
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(12, 12, 12, 12);
    form->setSpacing(6);

    // Mode, target or quality, format.
    QVBoxLayout *first = section(form, content);
    QStringList modes;
    // The texts to translate are only known at run time, so the catalogue must hold each raw
    // value; without an entry the raw value itself is shown.
    for (const CompressionMode mode : CompressionMode::allCases())
        modes.append(tr(mode.rawValue().toUtf8().constData()));
    m_mode = picker(tr("Mode"), "compressionMode", modes, content);
    first->addWidget(row(tr("Mode"), m_mode, content));

    // Target and quality rows each sit in a container of their own, so that refresh() can show or
    // hide a whole group with one call.
    m_targetRows = new QWidget(content);
    auto *targetRows = new QVBoxLayout(m_targetRows);
    targetRows->setContentsMargins(0, 0, 0, 0);
    QStringList targets;
    for (const std::uint64_t bytes : CompressionSettingsFields::offeredTargets)
        targets.append(byteCountText(bytes));
    targets.append(tr("Custom…"));
    m_target = picker(tr("Each File Under"), "compressionTarget", targets, m_targetRows);
    targetRows->addWidget(row(tr("Each File Under"), m_target, m_targetRows));
    m_customTargetRow = new QWidget(m_targetRows);
    auto *customTarget = new QHBoxLayout(m_customTargetRow);
    customTarget->setContentsMargins(0, 0, 0, 0);
    customTarget->setSpacing(4);
    customTarget->addWidget(new QLabel(tr("Target Size"), m_customTargetRow));
    customTarget->addStretch(1);
    m_targetField = new QLineEdit(m_customTargetRow);
    m_targetField->setAccessibleName(tr("Target Size"));
    m_targetField->setAlignment(Qt::AlignRight);
    m_targetField->setFixedWidth(56);
    customTarget->addWidget(m_targetField);
    QStringList units;
    for (const CompressionByteUnit unit : CompressionByteUnit::allCases())
        units.append(unit.rawValue());
    m_targetUnit = picker(tr("Unit"), "", units, m_customTargetRow);
    customTarget->addWidget(m_targetUnit);
    targetRows->addWidget(m_customTargetRow);
    m_targetMessage = redCaption(CompressionSettingsFields::targetMessage(), m_targetRows);
    targetRows->addWidget(m_targetMessage);
    first->addWidget(m_targetRows);

    m_qualityRows = new QWidget(content);
    auto *qualityRows = new QVBoxLayout(m_qualityRows);
    qualityRows->setContentsMargins(0, 0, 0, 0);
    m_qualityValue = new QLabel(m_qualityRows);
    qualityRows->addWidget(row(tr("Quality"), m_qualityValue, m_qualityRows));
    auto *sliderRow = new QHBoxLayout;
    sliderRow->addWidget(captionLabel(tr("Smaller"), m_qualityRows));
    m_quality = new QSlider(Qt::Horizontal, m_qualityRows);
    m_quality->setObjectName(QStringLiteral("compressionQuality"));
    m_quality->setAccessibleName(tr("Quality"));
    // Whole percents; the handler divides by 100, so the slider can give 0.01 to 1.0 but never 0.
    m_quality->setRange(1, 100);
    sliderRow->addWidget(m_quality, 1);
    sliderRow->addWidget(captionLabel(tr("Sharper"), m_qualityRows));
    qualityRows->addLayout(sliderRow);
    first->addWidget(m_qualityRows);

    QStringList formats;
    // Kept for the handler below, so that a picked index refers to the very list that filled the
    // box. refresh() asks for the list again and relies on getting the same order.
    const QList<CompressionFormat> availableFormats = CompressionFormat::availableCases();
    for (const CompressionFormat format : availableFormats)
        formats.append(tr(format.rawValue().toUtf8().constData()));
    m_format = picker(tr("Format"), "compressionFormat", formats, content);
    first->addWidget(row(tr("Format"), m_format, content));
    m_description = captionLabel(QString(), content);
    m_description->setObjectName(QStringLiteral("compressionDescription"));
    form->addWidget(m_description);

    // Size and metadata.
    QVBoxLayout *second = section(form, content);
    QStringList sizes{tr("Keep Original Size")};
    QLocale plain;
    // Pixel sizes read as 2048, not 2,048, as they do in the field where they are typed.
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    for (const int side : CompressionSettingsFields::offeredLongestSides)
        sizes.append(tr("Longest Side %1 px", "Resize preset").arg(plain.toString(side)));
    sizes.append(tr("Custom…"));
    m_size = picker(tr("Size"), "compressionSize", sizes, content);
    second->addWidget(row(tr("Size"), m_size, content));
    m_customSizeRow = new QWidget(content);
    auto *customSize = new QHBoxLayout(m_customSizeRow);
    customSize->setContentsMargins(0, 0, 0, 0);
    customSize->setSpacing(4);
    customSize->addWidget(new QLabel(tr("Longest Side"), m_customSizeRow));
    customSize->addStretch(1);
    m_sizeField = new QLineEdit(m_customSizeRow);
    m_sizeField->setAccessibleName(tr("Longest Side"));
    m_sizeField->setAlignment(Qt::AlignRight);
    m_sizeField->setFixedWidth(64);
    customSize->addWidget(m_sizeField);
    auto *pixels = new QLabel(tr("px"), m_customSizeRow);
    pixels->setForegroundRole(QPalette::PlaceholderText);
    customSize->addWidget(pixels);
    second->addWidget(m_customSizeRow);
    m_sizeMessage = redCaption(CompressionSettingsFields::longestSideMessage(), content);
    second->addWidget(m_sizeMessage);
    m_metadata = new QCheckBox(tr("Keep Metadata"), content);
    m_metadata->setToolTip(tr("Keep capture information and location. Orientation is normalized; device-specific "
                              "maker notes are removed. Color profiles are always kept."));
    second->addWidget(m_metadata);

    // Where results go.
    QVBoxLayout *third = section(form, content);
    QStringList outputs;
    for (const CompressionOutput output : CompressionOutput::allCases())
        outputs.append(tr(output.rawValue().toUtf8().constData()));
    m_saveMethod = picker(tr("Save Method"), "compressionSaveMethod", outputs, content);
    third->addWidget(row(tr("Save Method"), m_saveMethod, content));
    m_folderRow = new QWidget(content);
    auto *folderRow = new QHBoxLayout(m_folderRow);
    folderRow->setContentsMargins(0, 0, 0, 0);
    m_folderName = new QLabel(m_folderRow);
    // A folder name may contain angle brackets, which automatic format detection could take for
    // markup.
    m_folderName->setTextFormat(Qt::PlainText);
    m_folderName->setMinimumWidth(40);
    // Ignored lets the label shrink and grow with the row, so a long name cannot push the button
    // out of the fixed pane width.
    m_folderName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderRow->addWidget(m_folderName, 1);
    auto *choose = new QPushButton(tr("Choose Folder…"), m_folderRow);
    // In a dialog, push buttons are auto-default, and Return in one of the text fields could open
    // the folder chooser.
    choose->setAutoDefault(false);
    folderRow->addWidget(choose);
    third->addWidget(m_folderRow);
    m_saveNote = captionLabel(QString(), content);
    form->addWidget(m_saveNote);
    form->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setWidget(content);
    // Lets the content take the width of the viewport, which matters as there is no horizontal
    // scroll bar to reach anything wider.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // The pickers use activated, which is sent for a user's choice but not for setCurrentIndex(),
    // so refresh() cannot trigger an edit through them.
    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        const QList<CompressionMode> cases = CompressionMode::allCases();
        if (index >= 0 && index < cases.size())
            edit([&](CompressionOptions &options) { options.setMode(cases[index]); });
    });
    connect(m_target, &QComboBox::activated, this, [this](int index) {
        // Commits what the field holds right away, so the options leave the offered value as soon
        // as Custom is picked.
        if (index == customEntryIndexOfTargets) {
            m_fields.customTargetChosen = true;
            commitTarget();
            return;
        }
        // Cleared before the edit, because the refresh() at its end would otherwise put the picker
        // back on Custom.
        m_fields.customTargetChosen = false;
        const std::uint64_t bytes = CompressionSettingsFields::offeredTargets.at(std::size_t(index));
        edit([bytes](CompressionOptions &options) { options.targetBytes = bytes; });
    });
    connect(m_targetField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Stored first, so that refresh() finds the field equal to m_fields and leaves the cursor
        // where it is.
        m_fields.targetText = text;
        commitTarget();
    });
    connect(m_targetUnit, &QComboBox::activated, this, [this](int index) {
        // An index outside the units falls back to megabytes.
        m_fields.targetUnit = CompressionByteUnit::allCases().value(index, CompressionByteUnit::megabytes);
        commitTarget();
    });
    connect(m_quality, &QSlider::valueChanged, this, [this](int value) {
        // A slider at 80 passes 0.8 on to sliderQuality().
        const double quality = CompressionSettingsFields::sliderQuality(value / 100.0);
        edit([quality](CompressionOptions &options) {
            options.customQuality = quality;
            // A set target or the smart preset would make refresh() hide the quality rows, so
            // moving the slider clears the target and leaves smart for high. Other presets stay as
            // they are.
            options.targetBytes.reset();
            if (options.preset == CompressionPreset::smart)
                options.preset = CompressionPreset::high;
        });
    });
    connect(m_format, &QComboBox::activated, this, [this, availableFormats](int index) {
        if (index >= 0 && index < availableFormats.size())
            edit([&](CompressionOptions &options) { options.format = availableFormats[index]; });
    });
    connect(m_size, &QComboBox::activated, this, [this](int index) {
        if (index == customEntryIndexOfSizes) {
            m_fields.customLongestSideChosen = true;
            commitLongestSide();
            return;
        }
        m_fields.customLongestSideChosen = false;
        // Stays empty for entry 0, which means that the original size is kept; entry 1 is the
        // first offered side, hence the index less one.
        std::optional<int> side;
        if (index > 0)
            side = CompressionSettingsFields::offeredLongestSides.at(std::size_t(index - 1));
        edit([side](CompressionOptions &options) { options.maximumDimension = side; });
    });
    connect(m_sizeField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_fields.longestSideText = text;
        commitLongestSide();
    });
    // Unlike activated, toggled also fires when code changes the box, so refresh() blocks signals
    // around setChecked().
    connect(m_metadata, &QCheckBox::toggled, this, [this](bool on) {
        edit([on](CompressionOptions &options) { options.preserveMetadata = on; });
    });
    connect(m_saveMethod, &QComboBox::activated, this, [this](int index) {
        const QList<CompressionOutput> cases = CompressionOutput::allCases();
        if (index >= 0 && index < cases.size())
            edit([&](CompressionOptions &options) { options.output = cases[index]; });
    });
    connect(choose, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw. The view does not set the folder itself; it
        // shows whatever the options hold.
        if (m_chooseFolder)
            m_chooseFolder();
    });
    // Also covers changes made to the options elsewhere.
    connect(&queue, &CompressionQueue::optionsChanged, this, &CompressionSettingsView::refresh);
    // Must come after all the widgets are created, since it touches nearly every one of them.
    refresh();
}

// Reloads the field state on each show, so that the typed texts and Custom choices start from the
// queue's current options and not from an earlier visit. The load has to come before refresh(),
// which displays it.
void CompressionSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_queue)
        m_fields.load(m_queue->options());
    refresh();
}

// The change works on a copy, so the queue sees one complete new set of options and can compare it
// with the old one. When it reports a change, refresh() runs twice, which only sets the same
// values again.
void CompressionSettingsView::edit(const std::function<void(CompressionOptions &)> &change)
{
    if (!m_queue)
        return;
    CompressionOptions options = m_queue->options();
    change(options);
    m_queue->setOptions(options);
    // The queue reports only real changes; the view state may have changed
    // all the same.
    refresh();
}

void CompressionSettingsView::commitLongestSide()
{
    // A result of 0 is stored too, and refresh() then shows the size message. It is not the same
    // as an empty value, which keeps the original size.
    const int side = CompressionSettingsFields::maximumDimension(m_fields.longestSideText);
    edit([side](CompressionOptions &options) { options.maximumDimension = side; });
}

void CompressionSettingsView::commitTarget()
{
    // A size outside the allowed range is stored as well: the target stays set, so its rows remain
    // visible with the message while the user is still typing.
    const std::uint64_t bytes = CompressionSettingsFields::targetBytes(m_fields.targetText, m_fields.targetUnit);
    edit([bytes](CompressionOptions &options) { options.targetBytes = bytes; });
}

void CompressionSettingsView::refresh()
{
    if (!m_queue)
        return;
    const CompressionOptions &options = m_queue->options();
    select(m_mode, int(CompressionMode::allCases().indexOf(options.mode())));

    // Target rows while a target is set; quality rows for a quality preset.
    m_targetRows->setVisible(options.targetBytes.has_value());
    const auto &targets = CompressionSettingsFields::offeredTargets;
    // Without a target this looks for 0; the target rows are hidden then, so the entry it selects
    // is not seen.
    const auto offered = std::find(targets.begin(), targets.end(), options.targetBytes.value_or(0));
    // The flag comes first: a typed size that happens to equal an offered one must not flip the
    // picker away from Custom in the middle of typing.
    select(m_target, m_fields.customTargetChosen || offered == targets.end() ? customEntryIndexOfTargets
                                                                              : int(offered - targets.begin()));
    m_customTargetRow->setVisible(m_fields.customTargetChosen);
    showText(m_targetField, m_fields.targetText);
    select(m_targetUnit, int(CompressionByteUnit::allCases().indexOf(m_fields.targetUnit)));
    const std::uint64_t target = options.targetBytes.value_or(0);
    // Both limits are allowed values, so a target of exactly the smallest or largest size shows no
    // message. Offered sizes are not checked here.
    m_targetMessage->setVisible(m_fields.customTargetChosen
                                && (target < CompressionSettingsFields::smallestTarget
                                    || target > CompressionSettingsFields::largestTarget));

    m_qualityRows->setVisible(!options.targetBytes && options.preset != CompressionPreset::smart);
    m_qualityValue->setText(CompressionSettingsFields::qualityText(options.quality()));
    {
        // Setting the slider would otherwise run its handler, which clears the target and leaves
        // the smart preset: merely showing the options would change them.
        const QSignalBlocker blocker(m_quality);
        // Rounded because the product can fall just short: 0.29 * 100 is 28.999… in floating
        // point, and cutting it off would give 28.
        m_quality->setValue(int(std::lround(options.quality() * 100)));
    }
    // PNG is lossless, so the slider is disabled; it still shows the stored quality.
    m_quality->setEnabled(options.format != CompressionFormat::png);
    select(m_format, int(CompressionFormat::availableCases().indexOf(options.format)));
    m_description->setText(CompressionSettingsFields::modeDescription(options));

    const auto &sides = CompressionSettingsFields::offeredLongestSides;
    // Entry 0 stands when no side is set. A side found at position 2 gives entry 3, and one that
    // is not offered gives Custom.
    int sizeIndex = 0;
    if (m_fields.customLongestSideChosen) {
        sizeIndex = customEntryIndexOfSizes;
    } else if (options.maximumDimension) {
        const auto side = std::find(sides.begin(), sides.end(), *options.maximumDimension);
        sizeIndex = side == sides.end() ? customEntryIndexOfSizes : int(side - sides.begin()) + 1;
    }
    select(m_size, sizeIndex);
    m_customSizeRow->setVisible(m_fields.customLongestSideChosen);
    showText(m_sizeField, m_fields.longestSideText);
    // An empty optional does not equal 0, so the message appears only for a stored 0 and not when
    // the original size is kept.
    m_sizeMessage->setVisible(m_fields.customLongestSideChosen && options.maximumDimension == 0);
    {
        const QSignalBlocker blocker(m_metadata);
        m_metadata->setChecked(options.preserveMetadata);
    }

    select(m_saveMethod, int(CompressionOutput::allCases().indexOf(options.output)));
    m_folderRow->setVisible(options.output == CompressionOutput::folder);
    const QString folderPath = options.folder ? options.folder->toLocalFile() : QString();
    // cleanPath() drops a trailing slash, after which fileName() would be empty: "/a/photos/"
    // gives "photos". The root has no name even so, and the next line then shows the path itself.
    const QString folderName = QFileInfo(QDir::cleanPath(folderPath)).fileName();
    const QString shown = folderName.isEmpty() ? folderPath : folderName;
    // A dash stands for no folder. The name is cut to a width derived from the fixed pane, so the
    // result does not depend on whether the label has been laid out yet; the tooltip has the full
    // path.
    m_folderName->setText(
        shown.isEmpty() ? QStringLiteral("—")
                        : m_folderName->fontMetrics().elidedText(shown, Qt::ElideMiddle, paneWidth - 150));
    m_folderName->setToolTip(folderPath.toHtmlEscaped());
    // Overwriting brings its own explanation from the options; the other save methods share one
    // note.
    m_saveNote->setText(options.output == CompressionOutput::overwrite
                            ? options.saveMethodExplanation()
                            : tr("Files that do not get smaller are skipped. JPEG and HEIC flatten transparency "
                                 "on white.",
                                 "Compression save method"));
}
