#pragma once

#include <QPointer>
#include <QWidget>

class CropControls;
class CutoutControls;
class EraseControls;
class EnhanceControls;
class MarkupToolbar;
class QVariantAnimation;
class ReduceMotion;
class WorkspaceStore;

// The bars of the open edit tools, one under the other, as a strip under
// the window's header. Each bar shows itself exactly while its tool is open;
// the strip's height follows: it slides to the height the bars need when a
// tool opens and back to none when the last one closes, over 250 ms in and
// out, or at once under reduced motion or while the window is not shown.
// The bars keep their own height while the strip slides, and the strip
// clips them. Main thread only; the store and `motion` must outlive the view.
class WorkspaceEditBars : public QWidget
{
    Q_OBJECT

public:
    static constexpr int slideMilliseconds = 250;

    WorkspaceEditBars(WorkspaceStore &store, ReduceMotion &motion, QWidget *parent = nullptr);

    CropControls *cropControls() const { return m_crop; }
    CutoutControls *cutoutControls() const { return m_cutout; }
    MarkupToolbar *markupToolbar() const { return m_markup; }
    EraseControls *eraseControls() const { return m_erase; }
    // The enhance tool's bar, once the tool has been open.
    EnhanceControls *enhanceControls() const { return m_enhance; }
    // The height the strip slides to: the bars' own while a tool is open,
    // else 0.
    int targetHeight() const;
    QVariantAnimation &slide() const { return *m_slide; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateHeight();
    void setStripHeight(double height);
    void placeColumn();

    QPointer<WorkspaceStore> m_store;
    ReduceMotion &m_motion;
    QWidget *m_column;
    CropControls *m_crop;
    CutoutControls *m_cutout;
    EraseControls *m_erase;
    MarkupToolbar *m_markup;
    EnhanceControls *m_enhance = nullptr;
    QVariantAnimation *m_slide;
    double m_height = 0;
};
