#include "workspace/MarkupState.h"

#include "model/edit/ImageEditSession.h"

MarkupState::MarkupState(ImageEditSession &edit, const PixelSize &imageSize, const PixelSize &sourceSize,
                         QObject *parent)
    : QObject(parent)
    , m_edit(&edit)
    , m_imageSize(imageSize)
    , m_sourceSize(sourceSize)
    , m_entryRecipe(edit.recipe())
{
}

MarkupState::~MarkupState() = default;

void MarkupState::setBaseImage(const std::optional<OpenedImage> &image)
{
    m_baseImage = image;
    Q_EMIT baseImageChanged();
}

EditRecipe MarkupState::baseRecipe() const
{
    return m_edit ? m_edit->recipe().removingTrailingAnnotations() : EditRecipe();
}

QList<Annotation> MarkupState::annotations() const
{
    if (!m_edit || m_edit->recipe().steps.isEmpty())
        return {};
    const auto *markup = m_edit->recipe().steps.last().get<EditRecipe::Step::Annotations>();
    return markup ? markup->annotations : QList<Annotation>();
}

void MarkupState::cancelBlurAdjustment() {}

bool MarkupState::syncWithEdit()
{
    return m_edit != nullptr;
}

OpenedImage MarkupState::displayImage(const OpenedImage &base, const QUrl &url, int imageCount,
                                      const std::optional<QList<Annotation>> &annotations) const
{
    OpenedImage shown = base;
    shown.url = url;
    shown.imageCount = imageCount;
    const QList<Annotation> drawn = annotations.value_or(this->annotations());
    if (drawn.isEmpty()) {
        shown.annotationPresentation.reset();
        return shown;
    }
    const QSizeF canvas(m_imageSize.width, m_imageSize.height);
    AnnotationPresentation presentation;
    presentation.size = canvas;
    presentation.layers.append({drawn, QTransform(), QRectF(QPointF(0, 0), canvas)});
    shown.annotationPresentation = presentation;
    return shown;
}
