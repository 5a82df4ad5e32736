/*
 * Extends Qt's own file dialog with a form of export options and turns the user's answers into an
 * export choice. A proposal made from the image's URL fills in the title, format and file name;
 * from then on each control writes its change straight into the shared options. Changing the
 * format also rewrites the typed name and shows or hides rows. Accepting checks the name against
 * the format first, and the choice is read only after the dialog has closed.
 */
#include "workspace/views/ExportPanel.h"

#include "model/errors/ExportError.h"
#include "platform/ContentType.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>

#include <cmath>

namespace {

constexpr int qualitySteps = 100;

// Qt reads the patterns between the parentheses, separated by spaces, to decide which files the
// list shows.
QString nameFilter(ExportFormat format)
{
    QStringList patterns;
    for (const QString &extension : format.contentType().filenameExtensions())
        patterns.append(QStringLiteral("*.") + extension);
    return QStringLiteral("%1 (%2)").arg(format.rawValue(), patterns.join(u' '));
}

QString stem(const QString &name)
{
    // Only the last extension goes: "a.b.png" gives "a.b". A dot in first place is part of the
    // name, so ".hidden" stays whole.
    const int dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// The longest file name, in bytes, that the file systems the program writes
// to accept.
constexpr qsizetype longestNameBytes = 255;

} // namespace

// Shortens the stem, never the ending, until the whole name fits. The limit is in UTF-8 bytes
// while chop() counts UTF-16 units, so the size is measured again after each cut: 300 ASCII
// letters with ".png" end up as 251 letters plus the 4 bytes of the ending. If the ending alone is
// too long, the stem runs out and the ending is returned as it is.
QString ExportPanel::fittedName(QString stem, const QString &ending)
{
    while (!stem.isEmpty() && (stem + ending).toUtf8().size() > longestNameBytes) {
        stem.chop(1);
        // Never leave half of a surrogate pair behind.
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + ending;
}

ExportPanel::Proposal ExportPanel::proposal(const QUrl &image, bool isSave)
{
    const std::optional<ExportFormat> source = ExportFormat::sourceFormat(image, ExportFormat::writableCases());
    Proposal proposal;
    // An image whose format cannot be written is offered as PNG.
    proposal.format = source.value_or(ExportFormat::png);
    //: Save panel
    proposal.title = isSave ? tr("Save Image") : tr("Export Image");
    //: Save panel action
    proposal.prompt = isSave ? tr("Save") : tr("Export");
    const QString name = image.fileName();
    // Saving in the image's own format keeps its name untouched, extension included. Every other
    // case builds a new name from the stem, and only an export adds the suffix.
    if (isSave && source) {
        proposal.fileName = name;
    } else {
        //: Export filename suffix
        const QString suffix = isSave ? QString() : tr("-export");
        proposal.fileName = fittedName(stem(name), suffix + u'.' + proposal.format.filenameExtension());
    }
    return proposal;
}

QString ExportPanel::replacingExtension(const QString &name, ExportFormat format)
{
    return fittedName(stem(name), u'.' + format.filenameExtension());
}

ExportPanel::ExportPanel(const QUrl &image, bool isSave, bool preserveMetadata, bool includeLocation,
                         QWidget *parent)
    : QFileDialog(parent)
{
    const Proposal start = proposal(image, isSave);
    m_options.format = start.format;
    m_options.quality = 0.9;
    m_options.preserveMetadata = preserveMetadata;
    m_options.includeLocation = includeLocation;
    m_options.background = ExportOptions::Background::white;

    // The desktop's own dialog cannot carry the options form.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(start.title);
    setLabelText(QFileDialog::Accept, start.prompt);
    setDirectory(QFileInfo(image.toLocalFile()).absolutePath());
    setNameFilter(nameFilter(start.format));
    // The name goes in after the filter, because setting a filter may clear the field.
    selectFile(start.fileName);

    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("exportOptions"));
    // This local name hides the dialog's layout() method, which is why the call further down is
    // qualified.
    auto *layout = new QFormLayout(form);
    layout->setContentsMargins(12, 12, 12, 12);

    m_format = new QComboBox(form);
    // The combo box items follow the order of this list, and the handler below keeps a copy of it
    // to turn an index back into a format.
    const QList<ExportFormat> formats = ExportFormat::writableCases();
    for (const ExportFormat format : formats)
        m_format->addItem(format.rawValue());
    m_format->setCurrentIndex(int(formats.indexOf(start.format)));
    layout->addRow(tr("Format"), m_format);

    m_qualityRow = new QWidget(form);
    auto *qualityLayout = new QHBoxLayout(m_qualityRow);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    m_quality = new QSlider(Qt::Horizontal, m_qualityRow);
    m_quality->setRange(0, qualitySteps);
    // The slider works in whole steps, so a quality of 0.9 stands at 90. The controls get their
    // first values before any signal is connected, so the options must already hold the same
    // values.
    m_quality->setValue(int(std::lround(m_options.quality * qualitySteps)));
    m_quality->setAccessibleName(tr("Quality"));
    m_qualityValue = new QLabel(m_qualityRow);
    m_qualityValue->setFixedWidth(40);
    m_qualityValue->setAlignment(Qt::AlignCenter);
    qualityLayout->addWidget(m_quality, 1);
    qualityLayout->addWidget(m_qualityValue);
    layout->addRow(tr("Quality"), m_qualityRow);

    // The combo box is its own row widget, with no container as the quality row has. The order of
    // its items matters: the handler below takes index 1 as black and anything else as white.
    m_backgroundRow = m_background = new QComboBox(form);
    m_background->addItem(tr("White"));
    m_background->addItem(tr("Black"));
    layout->addRow(tr("Background"), m_background);

    m_preserve = new QCheckBox(tr("Preserve Capture Metadata"), form);
    m_preserve->setChecked(preserveMetadata);
    layout->addRow(m_preserve);
    m_location = new QCheckBox(tr("Include Location Information"), form);
    m_location->setChecked(includeLocation);
    layout->addRow(m_location);
    m_message = new QLabel(form);
    m_message->setObjectName(QStringLiteral("exportMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addRow(m_message);

    // Below the file list, across the whole dialog.
    if (auto *grid = qobject_cast<QGridLayout *>(QFileDialog::layout()))
        grid->addWidget(form, grid->rowCount(), 0, 1, grid->columnCount());

    const auto showQuality = [this] {
        m_qualityValue->setText(QLocale().toString(m_options.quality * 100, 'f', 0) + QLocale().percent());
    };
    // Called once by hand, since the label is otherwise filled only when the slider moves.
    showQuality();
    connect(m_format, &QComboBox::currentIndexChanged, this, [this, formats](int index) {
        if (index >= 0 && index < formats.size())
            setFormat(formats[index]);
    });
    connect(m_quality, &QSlider::valueChanged, this, [this, showQuality](int value) {
        m_options.quality = double(value) / qualitySteps;
        showQuality();
    });
    connect(m_background, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_options.background = index == 1 ? ExportOptions::Background::black : ExportOptions::Background::white;
    });
    connect(m_preserve, &QCheckBox::toggled, this, [this](bool on) { m_options.preserveMetadata = on; });
    connect(m_location, &QCheckBox::toggled, this, [this](bool on) { m_options.includeLocation = on; });
    showFormatRows();
}

QString ExportPanel::enteredName() const
{
    // Qt's non-native dialog gives its name field this object name. If no such field is found, the
    // name counts as empty.
    const QLineEdit *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    return field ? field->text() : QString();
}

void ExportPanel::setFormat(ExportFormat format)
{
    if (format == m_options.format)
        return;
    m_options.format = format;
    // Read before the filter changes, while the field still holds what the user typed.
    const QString name = enteredName();
    setNameFilter(nameFilter(format));
    // Setting the filter may clear the field: the name comes back with the
    // new extension.
    if (QLineEdit *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        field->setText(replacingExtension(name, format));
    // A refusal shown earlier was about the previous format.
    m_message->hide();
    showFormatRows();
}

// Hiding a row leaves its value in the options, so a quality set for one format is still there
// when the user comes back to it.
void ExportPanel::showFormatRows()
{
    auto *form = qobject_cast<QFormLayout *>(m_format->parentWidget()->layout());
    form->setRowVisible(m_qualityRow, m_options.format.supportsQuality());
    form->setRowVisible(m_backgroundRow, !m_options.format.supportsTransparency());
}

void ExportPanel::accept()
{
    // A name whose extension belongs to another format would only fail once
    // the panel has gone: the panel stays open and says why.
    const QString extension = QFileInfo(enteredName().trimmed()).suffix().toLower();
    // Case and surrounding spaces don't matter, so " photo.PNG " is checked as "png". An empty
    // name skips the check and is left to QFileDialog.
    if (!enteredName().trimmed().isEmpty() && !m_options.format.acceptedExtensions().contains(extension)) {
        m_message->setText(ExportError::extensionMismatch().localizedDescription());
        m_message->show();
        return;
    }
    m_message->hide();
    QFileDialog::accept();
}

std::optional<ExportChoice> ExportPanel::choice() const
{
    // A cancelled dialog gives no choice, even if a file was selected in it.
    if (result() != QDialog::Accepted || selectedUrls().isEmpty())
        return std::nullopt;
    const QUrl url = selectedUrls().constFirst();
    // The version of the file a link names: that file is the one replaced.
    const QString target = QFileInfo(url.toLocalFile()).canonicalFilePath();
    const std::optional<FileVersion> expected =
        target.isEmpty() ? std::nullopt : FileVersion::readIfAvailable(QUrl::fromLocalFile(target));
    return ExportChoice{url, m_options, expected};
}

std::optional<ExportChoice> ExportPanel::present(QWidget *parent, const QUrl &image, bool isSave,
                                                 bool preserveMetadata, bool includeLocation)
{
    ExportPanel panel(image, isSave, preserveMetadata, includeLocation, parent);
    panel.setWindowModality(Qt::WindowModal);
    // Blocks in a nested event loop until the user accepts or cancels; the choice is then read
    // while the panel still exists.
    panel.exec();
    return panel.choice();
}
