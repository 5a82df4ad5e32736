#pragma once

#include "model/values/ExportFormat.h"
#include "model/values/ExportOptions.h"
#include "workspace/ExportChoice.h"

#include <QFileDialog>
#include <QString>
#include <QUrl>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QWidget;

// The save panel of Save As, Export and a Save that needs a destination:
// a file dialog (never the desktop's own, which cannot host the options)
// with the export options form below its file list. The type of the file
// follows the chosen format: only that type is offered and the name's
// extension changes with it.
class ExportPanel : public QFileDialog
{
    Q_OBJECT

public:
    // What the panel starts with for the image file `image`.
    struct Proposal
    {
        QString title;
        QString prompt;
        ExportFormat format;
        // The proposed file name, without folder.
        QString fileName;
        friend bool operator==(const Proposal &, const Proposal &) = default;
    };
    static Proposal proposal(const QUrl &image, bool isSave);
    // `name` with its last extension (when it has one) replaced by the
    // format's preferred one, its stem shortened to fit a file name.
    static QString replacingExtension(const QString &name, ExportFormat format);
    // `stem` followed by `ending` (a suffix and an extension), the stem
    // shortened as far as needed for the whole to fit 255 bytes.
    static QString fittedName(QString stem, const QString &ending);

    ExportPanel(const QUrl &image, bool isSave, bool preserveMetadata, bool includeLocation,
                QWidget *parent = nullptr);

    const ExportOptions &options() const { return m_options; }
    // The confirmed choice; none before the panel was accepted.
    std::optional<ExportChoice> choice() const;

    // Runs the panel modally over `parent`; none when cancelled.
    static std::optional<ExportChoice> present(QWidget *parent, const QUrl &image, bool isSave,
                                               bool preserveMetadata, bool includeLocation);

    // The form's controls, for tests.
    QComboBox *formatPicker() const { return m_format; }
    QSlider *qualitySlider() const { return m_quality; }
    QComboBox *backgroundPicker() const { return m_background; }
    QCheckBox *preserveMetadataSwitch() const { return m_preserve; }
    QCheckBox *includeLocationSwitch() const { return m_location; }
    QWidget *qualityRow() const { return m_qualityRow; }
    QWidget *backgroundRow() const { return m_backgroundRow; }
    // The text in the name field.
    QString enteredName() const;
    // Why the panel refused to close; hidden while there is no reason.
    QLabel *message() const { return m_message; }

    // Closes the panel with the entered name unless its extension belongs to
    // another format than the chosen one.
    void accept() override;

private:
    void setFormat(ExportFormat format);
    void showFormatRows();

    ExportOptions m_options;
    QComboBox *m_format = nullptr;
    QSlider *m_quality = nullptr;
    QLabel *m_qualityValue = nullptr;
    QComboBox *m_background = nullptr;
    QCheckBox *m_preserve = nullptr;
    QCheckBox *m_location = nullptr;
    QWidget *m_qualityRow = nullptr;
    QWidget *m_backgroundRow = nullptr;
    QLabel *m_message = nullptr;
};
