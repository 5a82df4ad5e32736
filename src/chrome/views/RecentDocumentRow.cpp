/*
 * Paints the rows of the recent documents list and loads their thumbnails on demand from painting.
 * paint() gets the entry through m_entryAt and asks thumbnail() for its image, which either
 * answers from m_rows or starts load() and returns none. When the loader is done, load() stores
 * the image in the row and emits thumbnailArrived, so that a listener can repaint. Each row in
 * m_rows has its own token, which is cancelled before the row is replaced, dropped by keepOnly()
 * or destroyed with the delegate.
 */
#include "chrome/views/RecentDocumentRow.h"

#include "workspace/StoreTask.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace {

constexpr int inset = 10;
constexpr int spacing = 12;
constexpr int iconSide = 32;
// A pressed row, background included, is drawn this opaque.
constexpr qreal pressedOpacity = 0.65;

QFont sized(QFont font, int pixels, QFont::Weight weight)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace

RecentDocumentRow::RecentDocumentRow(EntryAt entryAt, Loader loader, QObject *parent)
    : QStyledItemDelegate(parent), m_entryAt(std::move(entryAt)), m_loader(std::move(loader))
{
}

RecentDocumentRow::~RecentDocumentRow()
{
    for (const Row &row : std::as_const(m_rows))
        row.token.cancel();
}

int RecentDocumentRow::pixelSize(qreal displayScale)
{
    // Rounded up so that a fractional scale never asks for too few pixels: 1.25 gives 50 and 1.33
    // gives 54. A scale of 0 still gives 1.
    return std::max(1, int(std::ceil(displayScale * thumbnailSide)));
}

QString RecentDocumentRow::displayName(const QUrl &url)
{
    const QString name = url.fileName();
    return name.isEmpty() ? url.path() : name;
}

QString RecentDocumentRow::folderText(const QUrl &url)
{
    QString folder = url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).path();
    // A URL ending in a slash has no file name, so the line above turns /a/b/ into /a/b, the
    // folder itself. Stripping the slash first and the last component after it gives /a.
    if (url.fileName().isEmpty())
        folder = url.adjusted(QUrl::StripTrailingSlash).adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).path();
    const QString home = QDir::homePath();
    if (folder == home)
        return QStringLiteral("~");
    // The added slash limits the match to whole components: with the home /home/me, /home/me/x
    // becomes ~/x but /home/me2 stays as it is.
    if (home != QLatin1String("/") && folder.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + folder.mid(home.size());
    return folder;
}

QStringList RecentDocumentRow::detailTexts(const QFontMetrics &metrics, const RecentDocuments::Entry &entry, int width)
{
    if (entry.isAvailable)
        return {metrics.elidedText(folderText(entry.url), Qt::ElideMiddle, width)};
    const QString unavailable = tr("Unavailable", "A recent item whose file is gone");
    // The 6 is the gap that paint() leaves before the tag, so both must change together. With a
    // width of 200 and a tag of 70 pixels the folder gets 124; too narrow a row gives 0.
    const int folderWidth = std::max(width - metrics.horizontalAdvance(unavailable) - 6, 0);
    return {metrics.elidedText(folderText(entry.url), Qt::ElideMiddle, folderWidth), unavailable};
}

std::optional<QImage> RecentDocumentRow::thumbnail(const RecentDocuments::Entry &entry, qreal displayScale)
{
    const ThumbnailRequest request{entry.thumbnailVersion, pixelSize(displayScale)};
    auto found = m_rows.find(entry.id);
    // A matching request also answers while its load is running or after it brought no image, so
    // repainting does not try again.
    if (found != m_rows.end() && found->request == request)
        return found->thumbnail;
    if (found != m_rows.end())
        found->token.cancel();
    Row &row = m_rows[entry.id];
    row = Row{request, ImageRequestToken(), std::nullopt};
    ++m_loadCount;
    // The row is stored before this call because a QCoro task runs at once up to its first
    // suspension, and load() looks the row up by id.
    detachTask(load(QPointer<RecentDocumentRow>(this), m_loader, entry, request, row.token));
    return std::nullopt;
}

// Static and with parameters taken by value, since the coroutine can outlive the delegate and the
// caller's entry. `self` has to be checked after the wait before it is used.
QCoro::Task<> RecentDocumentRow::load(QPointer<RecentDocumentRow> self, Loader loader, RecentDocuments::Entry entry,
                                      ThumbnailRequest request, ImageRequestToken token)
{
    std::optional<QImage> image = co_await loader(entry, request.pixelSize, token);
    if (!self || token.isCancelled())
        co_return;
    auto row = self->m_rows.find(entry.id);
    // The same id may belong to a newer request by now; comparing tokens keeps an old result out
    // of its row.
    if (row == self->m_rows.end() || !(row->token == token))
        co_return;
    row->thumbnail = std::move(image);
    Q_EMIT self->thumbnailArrived(entry.id);
}

void RecentDocumentRow::keepOnly(const QList<RecentDocuments::Entry> &entries)
{
    QSet<QString> listed;
    for (const RecentDocuments::Entry &entry : entries)
        listed.insert(entry.id);
    for (auto row = m_rows.begin(); row != m_rows.end();) {
        if (listed.contains(row.key())) {
            ++row;
        } else {
            row->token.cancel();
            // erase() returns the next row, so the iterator must not be advanced as well.
            row = m_rows.erase(row);
        }
    }
}

QSize RecentDocumentRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), rowHeight};
}

void RecentDocumentRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const RecentDocuments::Entry *entry = m_entryAt(index);
    if (!entry)
        return;
    const QPalette &palette = option.palette;
    const QRect rect = option.rect;
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    if (isPressed(index)) {
        // The row as one layer, so that what overlaps inside it does not
        // show through.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        // Sized in device pixels and drawn in logical ones: a 300 by 60 row at ratio 2 needs a 600
        // by 120 image.
        QImage layer((QSizeF(rect.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        QStyleOptionViewItem unpressed = option;
        unpressed.rect = QRect(QPoint(), rect.size());
        QPainter layerPainter(&layer);
        const QPersistentModelIndex pressed = m_pressed;
        auto *self = const_cast<RecentDocumentRow *>(this);
        // With m_pressed cleared, the nested paint() takes the normal path; otherwise it would
        // come back to this branch without end.
        self->m_pressed = QPersistentModelIndex();
        paint(&layerPainter, unpressed, index);
        self->m_pressed = pressed;
        layerPainter.end();
        painter->save();
        painter->setOpacity(painter->opacity() * pressedOpacity);
        painter->drawImage(rect.topLeft(), layer);
        painter->restore();
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    QPainterPath background;
    background.addRoundedRect(QRectF(rect), 6, 6);
    if (focused)
        painter->fillPath(background, withAlpha(palette.color(QPalette::Highlight), 0.12));
    else if (hovered && entry->isAvailable)
        painter->fillPath(background, withAlpha(palette.color(QPalette::WindowText), 0.04));

    const QRect box(rect.left() + inset, rect.top() + (rect.height() - thumbnailSide) / 2, thumbnailSide,
                    thumbnailSide);
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1;
    // paint() is const by its interface, but thumbnail() may add a row and start a load, hence the
    // cast.
    const std::optional<QImage> image
        = entry->isAvailable ? const_cast<RecentDocumentRow *>(this)->thumbnail(*entry, scale) : std::nullopt;
    if (image && !image->isNull()) {
        // Keeps the proportions inside the box: a 200 by 100 image is drawn 40 by 20 and centred.
        const QSizeF fitted = QSizeF(image->size()).scaled(QSizeF(box.size()), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(QRectF(box).center());
        QPainterPath clip;
        clip.addRoundedRect(target, 3, 3);
        painter->save();
        painter->setClipPath(clip);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, *image);
        painter->restore();
        painter->setPen(QPen(palette.color(QPalette::Mid), 0.5));
        painter->drawPath(clip);
    } else {
        // QRect::center() rounds down for an even side: a box over 10 to 49 has its centre at 29,
        // so the icon starts at 14, leaving 4 pixels on either side.
        const QRect iconRect(box.center() - QPoint(iconSide / 2 - 1, iconSide / 2 - 1), QSize(iconSide, iconSide));
        entry->icon.paint(painter, iconRect);
    }

    // QRect::right() is the last pixel inside, hence the 1: in a row starting at 0 the box ends at
    // 49 and the text begins at 62.
    const int textLeft = box.right() + 1 + spacing;
    const int textWidth = std::max(rect.right() - inset - textLeft, 0);
    const QFont nameFont = sized(option.font, 13, QFont::Medium);
    const QFont detailFont = sized(option.font, 12, QFont::Normal);
    const QFontMetrics nameMetrics(nameFont), detailMetrics(detailFont);
    const int textHeight = nameMetrics.height() + 3 + detailMetrics.height();
    int y = rect.top() + (rect.height() - textHeight) / 2;
    painter->setFont(nameFont);
    painter->setPen(palette.color(QPalette::WindowText));
    painter->drawText(QRect(textLeft, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(displayName(entry->url), Qt::ElideMiddle, textWidth));
    y += nameMetrics.height() + 3;
    painter->setFont(detailFont);
    const QStringList details = detailTexts(detailMetrics, *entry, textWidth);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->drawText(QRect(textLeft, y, textWidth, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      details.first());
    if (details.size() > 1) {
        // Measured from the folder text after cutting, so the tag follows it directly instead of
        // standing at the right edge.
        const int tagLeft = textLeft + detailMetrics.horizontalAdvance(details.first()) + 6;
        painter->setPen(palette.color(QPalette::WindowText));
        painter->drawText(QRect(tagLeft, y, detailMetrics.horizontalAdvance(details.last()), detailMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, details.last());
    }
    painter->restore();
}
