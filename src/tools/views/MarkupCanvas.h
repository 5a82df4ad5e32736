#pragma once

#include "model/annotation/Annotation.h"
#include "model/rendering/OpenedImage.h"
#include "viewer/views/CanvasMarkupOverlay.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class MarkupState;
class QPlainTextEdit;

// Draws the open markup over the image canvas and turns presses, drags,
// releases and keys into operations of the markup state: every finished
// gesture is one commit. Hosts the inline editor of text annotations. Keeps
// only the gesture under way and the picture of the markup below it.
//
// The picture is built in two parts: the base with the annotations up to the
// last mosaic drawn into its pixels (cached; rebuilt only when the base, its
// presentation or those annotations change), and the annotations above it,
// drawn as vectors at each paint. A drag above the last mosaic therefore
// never flattens.
//
// The view never takes the mouse by itself (see CanvasMarkupOverlay). It is
// hidden without a state and takes the keyboard focus when one is attached.
// Main thread only.
class MarkupCanvas final : public QWidget, public CanvasMarkupOverlay
{
    Q_OBJECT

public:
    explicit MarkupCanvas(QWidget *parent = nullptr);
    ~MarkupCanvas() override;

    // Attaches the open markup, or detaches with none: an open text edit is
    // committed, the gesture dropped, the focus taken or handed back.
    void setState(const std::shared_ptr<MarkupState> &state);
    const std::shared_ptr<MarkupState> &state() const { return m_state; }

    QWidget *view() override { return this; }
    QRectF imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect) override;
    bool takesMouse(const QPointF &point) const override;
    bool handleKeyDown(QKeyEvent &event) override;

    // The inline text editor (Return commits, Shift+Return adds a line,
    // Escape discards; its own undo).
    void beginTextEditing(const Annotation &annotation);
    void finishTextEditing(bool commit);
    void layoutTextEditor();
    QPlainTextEdit *textEditor() const;

    // The annotation the gesture under way would leave.
    const std::optional<Annotation> &draft() const { return m_draft; }
    // The handle positions of `annotation` in view coordinates.
    QList<std::pair<AnnotationHandle, QPointF>> handlePositions(const Annotation &annotation) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab and Shift+Tab walk the annotations, not the focus chain.
    bool focusNextPrevChild(bool next) override;

private:
    class TextEditor;

    void press(const QPointF &viewPoint, int clickCount);
    // Hands a press inside the open text editor, and the moves and release
    // after it, to the editor (the canvas passes the mouse to this view
    // only); answers whether it did.
    bool sendToTextEditor(QMouseEvent *event);
    // Drops the gesture under way when the edits changed under it; answers
    // whether it did.
    bool gestureWasOvertaken();
    void updateDrag(const QPointF &to);
    // Where the draft and its selection outline are drawn.
    QRectF draftArea() const;
    // The draft lies above the last mosaic: the flattened picture under it
    // stays, and only its area needs drawing again.
    bool draftIsAboveMosaics() const;
    void resetGesture();
    void scheduleUpdate();
    void updateAccessibility();
    QPointF toImage(const QPointF &viewPoint) const;
    QPointF toView(const QPointF &imagePoint) const;
    QRectF toView(const QRectF &imageRect) const;
    double hitTolerance() const;
    QList<Annotation> listToDraw() const;
    void drawSelection(QPainter &painter, const Annotation &annotation) const;

    std::shared_ptr<MarkupState> m_state;
    QRectF m_imageRect;
    std::optional<QPointF> m_dragStart;
    std::optional<Annotation> m_original;
    std::optional<AnnotationHandle> m_resizeHandle;
    std::optional<Annotation> m_draft;
    bool m_mouseOnEditor = false;
    // The edits' revision when the gesture under way began.
    qint64 m_gestureRevision = 0;

    // The base with the annotations up to the last mosaic in its pixels.
    std::optional<OpenedImage> m_cachedSnapshot;
    qint64 m_cachedBase = 0;
    std::optional<AnnotationPresentation> m_cachedPresentation;
    QList<Annotation> m_cachedValues;
    bool m_hasCache = false;
    // That picture scaled to the image rectangle, while it is small enough.
    QImage m_scaled;
    qint64 m_scaledSource = 0;
    // The area the draft was last drawn in, in view coordinates.
    QRectF m_draftArea;

    TextEditor *m_editor = nullptr;
    std::optional<Annotation> m_editingAnnotation;
    bool m_isFinishingText = false;
    bool m_updateScheduled = false;
};
