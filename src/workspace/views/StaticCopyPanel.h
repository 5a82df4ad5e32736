#pragma once

#include "model/values/ImageAsset.h"
#include "model/values/ResizeOptions.h"
#include "workspace/ExportChoice.h"

#include <QFileDialog>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;

// The save panel of a static copy: a PNG file beside the image, named after
// it with "-image", and for an SVG drawing the pixel size to draw it at.
// A size the editor does not accept keeps the panel open with the reason.
class StaticCopyPanel : public QFileDialog
{
    Q_OBJECT

public:
    // The size fields' start for an image of `width` × `height`: the image's
    // size, its longer side brought down to 4096 (sides truncated, at least 1).
    static ResizeOptions initialSize(int width, int height);

    explicit StaticCopyPanel(const ImageAsset &asset, QWidget *parent = nullptr);

    const ResizeOptions &size() const { return m_size; }
    // The confirmed choice; none before the panel was accepted.
    std::optional<StaticCopyChoice> choice() const;

    // Runs the panel modally over `parent`; none when cancelled.
    static std::optional<StaticCopyChoice> present(QWidget *parent, const ImageAsset &asset);

    // The size fields (none for images that are not drawings) and the
    // refusal, for tests.
    QLineEdit *widthField() const { return m_width; }
    QLineEdit *heightField() const { return m_height; }
    QLabel *refusal() const { return m_refusal; }
    QString enteredName() const;

    void accept() override;

private:
    bool m_isVector = false;
    ResizeOptions m_size;
    QLineEdit *m_width = nullptr;
    QLineEdit *m_height = nullptr;
    QCheckBox *m_lock = nullptr;
    QLabel *m_refusal = nullptr;
};
