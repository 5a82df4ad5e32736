#pragma once

#include "compression/service/CompressionSettingsFields.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class CompressionQueue;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

// The settings pane of a compression window: mode, format, target size or
// quality, longest side, metadata and where results are saved. Edits the
// queue's options as whole values (one change per commit) and follows every
// change of them; keeps only the typed fields and which custom entries are
// chosen, taken from the options each time it is shown. Controls are named
// by their accessibility identifiers ("compressionMode", …).
class CompressionSettingsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int paneWidth = 300;

    // `chooseFolder` runs the window's folder chooser.
    CompressionSettingsView(CompressionQueue &queue, std::function<void()> chooseFolder, QWidget *parent = nullptr);

    const CompressionSettingsFields &fields() const { return m_fields; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    // Reads the options, lets `change` edit them and writes them back once.
    void edit(const std::function<void(CompressionOptions &)> &change);
    void commitLongestSide();
    void commitTarget();

    QPointer<CompressionQueue> m_queue;
    std::function<void()> m_chooseFolder;
    CompressionSettingsFields m_fields;

    QComboBox *m_mode;
    QWidget *m_targetRows;
    QComboBox *m_target;
    QWidget *m_customTargetRow;
    QLineEdit *m_targetField;
    QComboBox *m_targetUnit;
    QLabel *m_targetMessage;
    QWidget *m_qualityRows;
    QLabel *m_qualityValue;
    QSlider *m_quality;
    QComboBox *m_format;
    QLabel *m_description;
    QComboBox *m_size;
    QWidget *m_customSizeRow;
    QLineEdit *m_sizeField;
    QLabel *m_sizeMessage;
    QCheckBox *m_metadata;
    QComboBox *m_saveMethod;
    QWidget *m_folderRow;
    QLabel *m_folderName;
    QLabel *m_saveNote;
};
