/*
 * Puts images and colour spaces into the form the model code works on: premultiplied RGBA in an
 * RGB space, seen by OpenCV without copying.
 */
#include "ai/models/ModelPixels.h"

#include "ai/models/ModelCompiler.h"

#include <QFileInfo>

QString ModelPixels::modelFile(const QString &modelPath)
{
    return QFileInfo(modelPath).isDir() ? modelPath + u'/' + compiledModelFileName() : modelPath;
}

QColorSpace ModelPixels::resultColorSpace(const QImage &source)
{
    const QColorSpace space = source.colorSpace();
    // A space read from a grey or CMYK profile still loads as a valid space:
    // the profile's header names its model.
    const QByteArray profile = space.iccProfile();
    // Bytes 16 to 19 of an ICC header name the colour model, so a profile below 20 bytes can't
    // qualify; without a profile, isValid() alone decides.
    const bool rgb = profile.isEmpty() || (profile.size() >= 20 && profile.mid(16, 4) == "RGB ");
    return space.isValid() && rgb ? space : QColorSpace(QColorSpace::SRgb);
}

QImage ModelPixels::bitmap(const QImage &source, const QColorSpace &colorSpace)
{
    QImage converted = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (converted.isNull())
        throw RenderError::failed();
    if (!converted.colorSpace().isValid())
        converted.setColorSpace(QColorSpace::SRgb);
    if (converted.colorSpace() != colorSpace) {
        converted.convertToColorSpace(colorSpace);
        if (converted.isNull())
            throw RenderError::failed();
    }
    return converted;
}

cv::Mat ModelPixels::view(QImage &image)
{
    const int type = image.depth() == 8 ? CV_8UC1 : CV_8UC4;
    // The stride is passed on because QImage pads its rows: a grey image 5 pixels wide has rows of
    // 8 bytes. The view owns nothing, so `image` must outlive it.
    return cv::Mat(image.height(), image.width(), type, image.bits(), size_t(image.bytesPerLine()));
}

cv::Mat ModelPixels::view(const QImage &image)
{
    const int type = image.depth() == 8 ? CV_8UC1 : CV_8UC4;
    return cv::Mat(image.height(), image.width(), type, const_cast<uchar *>(image.constBits()),
                   size_t(image.bytesPerLine()));
}
