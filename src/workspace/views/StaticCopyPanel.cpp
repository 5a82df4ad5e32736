/*
 * Asks where to save a PNG copy and, for a vector image, at which pixel size. The constructor
 * extends Qt's widget-based save dialog with an accessory that keeps the two size fields and
 * m_size in step. accept() refuses to close while a vector image's size is invalid, and choice()
 * then reads the result, the size and the version of a file already at the destination. present()
 * runs these steps in order on a panel that lives for the one call.
 */
#include "workspace/views/StaticCopyPanel.h"

#include "model/errors/OpenImageError.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

ResizeOptions StaticCopyPanel::initialSize(int width, int height)
{
    const int longer = std::max(width, height);
    // An image of 8192 × 3 has a scale of 0.5 and starts at 4096 × 1, as 1.5 is truncated. At
    // 10000 × 1 the short side comes to 0.4096, truncates to 0 and is raised to 1.
    const double scale = longer <= 4096 ? 1.0 : 4096.0 / longer;
    const PixelSize size{std::max(1, int(scale * width)), std::max(1, int(scale * height))};
    return ResizeOptions::forOriginal(size);
}

StaticCopyPanel::StaticCopyPanel(const ImageAsset &asset, QWidget *parent)
    : QFileDialog(parent), m_isVector(asset.contentKind() == ImageAsset::ContentKind::vector)
{
    const PixelSize pixels = PixelSize::rounded(asset.pixelSize);
    m_size = initialSize(pixels.width, pixels.height);

    // The desktop's own dialog cannot carry the size fields.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    //: Static copy panel
    setWindowTitle(m_isVector                                                   ? tr("Convert to Image")
                   : asset.contentKind() == ImageAsset::ContentKind::animated ? tr("Extract Current Frame")
                                                                                : tr("Create Image Copy"));
    setNameFilter(QStringLiteral("PNG (*.png)"));
    setDefaultSuffix(QStringLiteral("png"));
    // Only the last extension is dropped: "photo.old.jpg" is proposed as "photo.old-image.png"
    // where the suffix is not translated.
    const QFileInfo file(asset.url.toLocalFile());
    setDirectory(file.absolutePath());
    //: Static copy suffix
    selectFile(file.completeBaseName() + tr("-image") + QStringLiteral(".png"));

    auto *accessory = new QWidget(this);
    auto *stack = new QVBoxLayout(accessory);
    stack->setContentsMargins(12, 12, 12, 12);
    //: Static copy safety
    auto *message = new QLabel(tr("A new PNG image will be created. The original file will stay unchanged."),
                               accessory);
    message->setWordWrap(true);
    stack->addWidget(message);
    if (m_isVector) {
        auto *row = new QHBoxLayout;
        m_width = new QLineEdit(m_size.width, accessory);
        m_width->setAccessibleName(tr("Width"));
        m_height = new QLineEdit(m_size.height, accessory);
        m_height->setAccessibleName(tr("Height"));
        row->addWidget(new QLabel(tr("Width"), accessory));
        row->addWidget(m_width);
        row->addWidget(new QLabel(QStringLiteral("×"), accessory));
        row->addWidget(new QLabel(tr("Height"), accessory));
        row->addWidget(m_height);
        row->addWidget(new QLabel(tr("px"), accessory));
        stack->addLayout(row);
        m_lock = new QCheckBox(tr("Lock Aspect Ratio"), accessory);
        m_lock->setChecked(m_size.locksRatio);
        stack->addWidget(m_lock);
        // textEdited is emitted for the user's typing but not for setText(), so the two handlers
        // can update each other's field without looping.
        connect(m_width, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_size.setWidth(text);
            m_height->setText(m_size.height);
        });
        connect(m_height, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_size.setHeight(text);
            m_width->setText(m_size.width);
        });
        connect(m_lock, &QCheckBox::toggled, this, [this](bool on) { m_size.locksRatio = on; });
        m_refusal = new QLabel(OpenImageError::tooLarge().localizedDescription(), accessory);
        m_refusal->setWordWrap(true);
        m_refusal->hide();
        stack->addWidget(m_refusal);
    }
    // Qt's widget-based dialog lays itself out in a grid; the accessory takes a new row at its
    // bottom, across all columns. This depends on the native dialog having been turned off above.
    if (auto *grid = qobject_cast<QGridLayout *>(QFileDialog::layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
}

QString StaticCopyPanel::enteredName() const
{
    // "fileNameEdit" is the object name Qt gives the name field inside its own dialog, so the
    // lookup depends on Qt's internals; without a match the name reads as empty.
    const QLineEdit *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    return field ? field->text() : QString();
}

void StaticCopyPanel::accept()
{
    // m_refusal exists only for vector images, so the test of m_isVector also guards its use.
    if (m_isVector && !m_size.validSize()) {
        m_refusal->show();
        return;
    }
    QFileDialog::accept();
}

std::optional<StaticCopyChoice> StaticCopyPanel::choice() const
{
    if (result() != QDialog::Accepted || selectedUrls().isEmpty())
        return std::nullopt;
    const QUrl url = selectedUrls().constFirst();
    // canonicalFilePath() is empty for a file that does not exist, so a new destination has no
    // expected version. For a symbolic link it gives the link's target, whose version is read,
    // while the choice keeps the URL as entered.
    const QString target = QFileInfo(url.toLocalFile()).canonicalFilePath();
    const std::optional<FileVersion> expected =
        target.isEmpty() ? std::nullopt : FileVersion::readIfAvailable(QUrl::fromLocalFile(target));
    return StaticCopyChoice{url, m_isVector ? m_size.validSize() : std::nullopt, expected};
}

std::optional<StaticCopyChoice> StaticCopyPanel::present(QWidget *parent, const ImageAsset &asset)
{
    StaticCopyPanel panel(asset, parent);
    panel.setWindowModality(Qt::WindowModal);
    // The return value is not needed, since choice() looks at the dialog's result itself.
    panel.exec();
    return panel.choice();
}
