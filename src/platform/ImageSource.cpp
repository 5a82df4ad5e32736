/*
 * Opens an image file by checking it first, then choosing a decoder from the type its name
 * suggests and handing the open file over. The resulting source owns that backend and forwards
 * every question to it. Index limits are enforced here, against the header's image count, before a
 * backend is asked.
 */
#include "platform/ImageSource.h"

#include "platform/ContentType.h"
#include "platform/RawImageBackend.h"
#include "platform/SourceFile.h"
#include "platform/Vips.h"
#include "platform/VipsImageBackend.h"

std::unique_ptr<ImageSource> ImageSource::open(const QString &path, OpenFailure *failure)
{
    auto fail = [&](OpenFailure reason) {
        if (failure)
            *failure = reason;
        return nullptr;
    };
    if (failure)
        *failure = OpenFailure::none;
    // Comes before the choice of decoder, so even a camera raw file is refused when libvips cannot
    // start.
    if (!Vips::start())
        return fail(OpenFailure::unsupported);
    SourceFile::Failure fileFailure = SourceFile::Failure::unreadable;
    std::optional<SourceFile> file = SourceFile::open(path, &fileFailure);
    if (!file) {
        switch (fileFailure) {
        case SourceFile::Failure::notRegularFile: return fail(OpenFailure::notRegularFile);
        case SourceFile::Failure::unreadable: return fail(OpenFailure::unreadable);
        case SourceFile::Failure::empty: return fail(OpenFailure::unsupported);
        }
    }
    std::unique_ptr<ImageBackend> backend;
    // The name alone decides, and the open file is moved into the chosen backend, so there is no
    // second try with the other one.
    const ContentType byName = ContentType::fromFileName(path);
    if (byName.isValid() && byName.conforms(ContentType::cameraRaw))
        backend = RawImageBackend::open(std::move(*file), byName.identifier());
    else
        backend = VipsImageBackend::open(std::move(*file));
    if (!backend)
        return fail(OpenFailure::unsupported);
    return std::unique_ptr<ImageSource>(new ImageSource(std::move(backend)));
}

ImageSource::ImageSource(std::unique_ptr<ImageBackend> backend) : m_backend(std::move(backend)) {}
// Defined here because the header only forward-declares ImageBackend, and deleting through the
// unique_ptr needs the complete type.
ImageSource::~ImageSource() = default;

const ImageHeader &ImageSource::header() const
{
    return m_backend->header();
}

QSize ImageSource::pixelSize(int index) const
{
    if (index < 0 || index >= header().imageCount)
        return {};
    return m_backend->pixelSize(index);
}

QImage ImageSource::thumbnail(int index, int maximumPixelSize, const CancellationToken &token) const
{
    if (index < 0 || index >= header().imageCount || maximumPixelSize < 1)
        return {};
    return m_backend->thumbnail(index, maximumPixelSize, token);
}
