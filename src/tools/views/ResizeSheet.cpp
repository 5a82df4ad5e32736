/*
 * Lets the user enter a new image size and shows the resulting dimensions and an estimated file
 * size while they type. Every edit goes into m_options first; optionsChanged() then has refresh()
 * write all controls back from it, so the options and not the widgets hold the truth. A changed
 * pixel size also starts a delayed estimate, which runs as a coroutine. A generation counter ties
 * each estimate to the size it was asked for, so late answers are dropped. Apply passes on the
 * size and options only while the size is valid.
 */
#include "tools/views/ResizeSheet.h"

#include "compression/engine/EncodedSizeEstimate.h"
#include "workspace/StoreTask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// The longest-edge case leaves the switch for the line below it. The length is written without
// digit grouping, as in "Longest Side 1920 px".
QString presetTitle(const ResizePreset &preset)
{
    switch (preset.kind) {
    case ResizePreset::Kind::original:
        return ResizeSheet::tr("Original Size");
    case ResizePreset::Kind::custom:
        return ResizeSheet::tr("Custom");
    case ResizePreset::Kind::longestEdge:
        break;
    }
    return ResizeSheet::tr("Longest Side %1 px").arg(QString::number(preset.length));
}

// Caps the count at the largest signed 64-bit value, so that a huge unsigned count cannot turn
// negative in a signed conversion.
QString fileByteCount(std::uint64_t bytes)
{
    return byteCountText(std::min<std::uint64_t>(bytes, std::numeric_limits<qint64>::max()));
}

// A label with the warning symbol before the text, wrapping as needed.
QWidget *warningLabel(const QString &text, QLabel **label, QWidget *parent)
{
    // Returns the whole row and hands the text label out through the pointer. refresh() shows or
    // hides the row through the label's parentWidget(), so the label must stay a direct child of
    // it.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(row);
    icon->setPixmap(row->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    icon->setAlignment(Qt::AlignTop);
    *label = new QLabel(text, row);
    (*label)->setWordWrap(true);
    layout->addWidget(icon);
    layout->addWidget(*label, 1);
    return row;
}

} // namespace

// The clock is kept by reference and must outlive the sheet, while the callbacks and options are
// moved in and owned.
ResizeSheet::ResizeSheet(ResizeOptions options, Apply apply, Estimate estimate,
                         std::function<void()> compressInstead, const Clock &clock, QWidget *parent)
    : QDialog(parent), m_options(std::move(options)), m_apply(std::move(apply)), m_estimate(std::move(estimate)),
      m_clock(clock)
{
    setWindowTitle(tr("Resize Image"));
    setFixedWidth(width);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(14);

    auto *title = new QLabel(tr("Resize Image"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    stack->addWidget(title);

    auto *form = new QFormLayout;
    m_preset = new QComboBox(this);
    m_preset->setObjectName(QStringLiteral("resizePreset"));
    // Entries are added in the order of resizePresets(), because the activated handler and
    // refresh() translate between index and preset by position. The unit picker relies on
    // allCases() in the same way.
    for (const ResizePreset &preset : m_options.resizePresets())
        m_preset->addItem(presetTitle(preset));
    form->addRow(tr("Fit Into"), m_preset);
    m_width = new QLineEdit(this);
    m_width->setObjectName(QStringLiteral("resizeWidth"));
    form->addRow(tr("Width"), m_width);
    m_height = new QLineEdit(this);
    m_height->setObjectName(QStringLiteral("resizeHeight"));
    form->addRow(tr("Height"), m_height);
    m_unit = new QComboBox(this);
    m_unit->setObjectName(QStringLiteral("resizeUnit"));
    for (const ResizeUnit unit : ResizeUnit::allCases())
        m_unit->addItem(tr(unit.rawValue().toUtf8().constData()));
    form->addRow(tr("Unit"), m_unit);
    m_lock = new QCheckBox(tr("Lock Aspect Ratio"), this);
    form->addRow(m_lock);
    stack->addLayout(form);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    QWidget *invalidRow = warningLabel(
        tr("Enter positive whole numbers, up to 32,768 per side and 100 million pixels."), &m_invalid, this);
    stack->addWidget(invalidRow);

    // The result rows share one container, so that an invalid size hides them with a single call.
    m_grid = new QWidget(this);
    auto *grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    auto *resultLabel = new QLabel(tr("Result"), m_grid);
    auto *sizeLabel = new QLabel(tr("File Size"), m_grid);
    for (QLabel *label : {resultLabel, sizeLabel}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    m_result = new QLabel(m_grid);
    m_fileSize = new QLabel(m_grid);
    m_fileSize->setObjectName(QStringLiteral("resizeFileSize"));
    grid->addWidget(resultLabel, 0, 0);
    grid->addWidget(m_result, 0, 1);
    grid->addWidget(sizeLabel, 1, 0);
    grid->addWidget(m_fileSize, 1, 1);
    grid->setColumnStretch(1, 1);
    stack->addWidget(m_grid);

    QWidget *enlargingRow =
        warningLabel(tr("Enlarging doesn't add detail; the image may look blurry."), &m_enlarging, this);
    m_enlarging->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(enlargingRow);

    // Without the callback no link is made and m_compressLink stays null. The click only runs the
    // callback; it does not close the sheet.
    if (compressInstead) {
        auto *link = new QPushButton(tr("Just want a smaller file? Compress keeps the dimensions ›"), this);
        link->setObjectName(QStringLiteral("resizeCompressInstead"));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        // Push buttons in a dialog are auto-default and take over Enter when focused. Turning this
        // off here and on Cancel leaves Enter to Apply.
        link->setAutoDefault(false);
        connect(link, &QPushButton::clicked, this, [compressInstead] { compressInstead(); });
        m_compressLink = link;
        stack->addWidget(link, 0, Qt::AlignLeft);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    m_applyButton = new QPushButton(tr("Apply"), this);
    m_applyButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_applyButton);
    stack->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_applyButton, &QPushButton::clicked, this, &ResizeSheet::accept);
    // activated is emitted for choices by the user and not for setCurrentIndex(), so refresh() can
    // set the index without coming back here.
    connect(m_preset, &QComboBox::activated, this, [this](int index) {
        const QList<ResizePreset> presets = m_options.resizePresets();
        if (index < 0 || index >= presets.size())
            return;
        m_options.applyPreset(presets[index]);
        optionsChanged();
    });
    // textEdited, unlike textChanged, stays silent on setText(), so the text refresh() writes is
    // not taken for input.
    connect(m_width, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_options.enterWidth(text);
        optionsChanged();
    });
    connect(m_height, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_options.enterHeight(text);
        optionsChanged();
    });
    connect(m_unit, &QComboBox::activated, this, [this](int index) {
        m_options.unit = ResizeUnit::allCases().value(index);
        optionsChanged();
    });
    // toggled also fires when refresh() calls setChecked(), hence the m_refreshing test, which the
    // other handlers do not need.
    connect(m_lock, &QCheckBox::toggled, this, [this](bool on) {
        if (m_refreshing)
            return;
        m_options.locksRatio = on;
        // Turning the lock on makes the height follow the width again.
        if (on)
            m_options.setWidth(m_options.width);
        optionsChanged();
    });

    refresh();
    // The size the sheet opens with is estimated too, after the same delay as an edited one.
    restartEstimate();
}

ResizeSheet::~ResizeSheet() = default;

QString ResizeSheet::resultText() const
{
    const std::optional<PixelSize> size = m_options.validSize();
    if (!size)
        return {};
    const QLocale locale;
    // The percentage compares widths only. From an original of 4000 × 3000, both 1920 × 1440 and
    // 1920 × 3000 read 48%.
    const long long percent = std::llround(double(size->width) / m_options.original.width * 100);
    return QStringLiteral("%1 × %2 · %3%").arg(locale.toString(size->width), locale.toString(size->height),
                                               QString::number(percent));
}

QString ResizeSheet::fileSizeText() const
{
    // With no estimate at hand, the dash stands for an invalid size, a missing estimator and an
    // estimate that came back empty alike.
    if (!m_estimated)
        return m_isEstimating ? tr("Estimating…") : QStringLiteral("—");
    // An exact result is shown as a plain byte count. The other results go through
    // estimatedSizeText(), with the original's size added when it is known.
    if (m_estimated->isExact)
        return tr("%1 (same as original)").arg(fileByteCount(m_estimated->bytes));
    if (!m_estimated->original)
        return estimatedSizeText(m_estimated->bytes);
    return tr("%1 (was %2)").arg(estimatedSizeText(m_estimated->bytes), fileByteCount(*m_estimated->original));
}

void ResizeSheet::accept()
{
    // The disabled Apply button is not the only way in, since accept() is public and can be called
    // directly; an invalid size leaves the sheet open.
    const std::optional<PixelSize> size = m_options.validSize();
    if (!size)
        return;
    // The callback runs before the dialog closes and gets a reference to the sheet's own options,
    // so a receiver that needs them later must copy them.
    if (m_apply)
        m_apply(*size, m_options);
    QDialog::accept();
}

void ResizeSheet::optionsChanged()
{
    refresh();
    // Only a change in pixels asks for a new estimate. Switching the unit while the size stays
    // 1920 × 1440 keeps the one already shown. Going from valid to invalid counts as a change,
    // because the key becomes empty.
    if (m_options.validSize() != m_estimateKey)
        restartEstimate();
}

void ResizeSheet::restartEstimate()
{
    // Raising the counter outdates every waiting timer and running estimate at once, so nothing
    // has to be cancelled. It happens before the early return, so an invalid size drops them as
    // well.
    const std::uint64_t generation = ++m_generation;
    m_estimateKey = m_options.validSize();
    m_estimated.reset();
    if (!m_estimate || !m_estimateKey) {
        m_isEstimating = false;
        refresh();
        return;
    }
    m_isEstimating = true;
    refresh();
    const PixelSize size = *m_estimateKey;
    // Three new sizes within 200 ms after opening get generations 2, 3 and 4. All three callbacks
    // fire, but only the one holding 4 still matches and starts an estimate.
    m_clock.callAt(m_clock.now() + estimateDelay, this, [this, generation, size] {
        if (generation == m_generation)
            detachTask(runEstimate(QPointer(this), m_estimate, size, generation));
    });
}

// Static, with its arguments taken by value, so that the coroutine owns all it needs while
// suspended. The sheet can be closed and destroyed meanwhile, and the QPointer then reads null.
QCoro::Task<> ResizeSheet::runEstimate(QPointer<ResizeSheet> sheet, Estimate estimate, PixelSize size,
                                       std::uint64_t generation)
{
    const std::optional<SaveSizeEstimate> result = co_await estimate(size);
    // Checked after the wait, since both the sheet and the entered size may have changed during
    // it. m_isEstimating is left alone here because it now belongs to the newer request.
    if (!sheet || sheet->m_generation != generation)
        co_return;
    sheet->m_estimated = result;
    sheet->m_isEstimating = false;
    sheet->refresh();
}

void ResizeSheet::refresh()
{
    // Set for the whole update, so that the lock's toggled handler ignores the setChecked() below.
    m_refreshing = true;
    const QList<ResizePreset> presets = m_options.resizePresets();
    const ResizePreset current = m_options.preset();
    const qsizetype index = presets.indexOf(current);
    // A longest-edge size the list does not offer shows as Custom.
    m_preset->setCurrentIndex(int(index >= 0 ? index : presets.size() - 1));
    // setText() moves the cursor to the end, so a field that already shows the right text is left
    // alone while the user edits in the middle of it.
    if (m_width->text() != m_options.displayedWidth())
        m_width->setText(m_options.displayedWidth());
    if (m_height->text() != m_options.displayedHeight())
        m_height->setText(m_options.displayedHeight());
    m_unit->setCurrentIndex(int(ResizeUnit::allCases().indexOf(m_options.unit)));
    m_lock->setChecked(m_options.locksRatio);

    const bool valid = m_options.validSize().has_value();
    // Acts on the row and not just the label, so the warning icon goes with the text.
    m_invalid->parentWidget()->setVisible(!valid);
    m_grid->setVisible(valid);
    m_enlarging->parentWidget()->setVisible(valid && m_options.isEnlarging());
    m_result->setText(resultText());
    m_fileSize->setText(fileSizeText());
    m_fileSize->setForegroundRole(m_estimated ? QPalette::WindowText : QPalette::PlaceholderText);
    m_applyButton->setEnabled(valid);
    m_refreshing = false;
}
