/*
 * Draws a legend entry by copying kept pixels whenever nothing that shapes them has changed, and
 * otherwise lets the base class draw it. A draw first asks canCopy whether the painter and the
 * legend's background allow a copy, then gathers the current appearance in a Look and compares it
 * with the one stored beside the picture. On a mismatch the entry is painted normally and its
 * pixels are read back from the device. The size hint has a separate cache with its own keys, so
 * neither cache invalidates the other.
 */
#include "channellegenditem.h"

#include <QPaintDevice>

ChannelLegendItem::ChannelLegendItem(QCPLegend *parent, QCPAbstractPlottable *plottable)
    : QCPPlottableLegendItem(parent, plottable)
{
}

// A field added to Look must be compared here and filled in draw as well, or a stale picture keeps
// being shown.
bool ChannelLegendItem::Look::operator==(const Look &o) const
{
    return area == o.area && rect == o.rect && name == o.name && font == o.font &&
        textColor == o.textColor && pen == o.pen && iconBorderPen == o.iconBorderPen &&
        iconSize == o.iconSize && iconTextPadding == o.iconTextPadding &&
        background == o.background && antialiased == o.antialiased && hints == o.hints &&
        modes == o.modes && antialiasedElements == o.antialiasedElements &&
        notAntialiasedElements == o.notAntialiasedElements;
}

QSize ChannelLegendItem::minimumOuterSizeHint() const
{
    // Measuring the text lays it out: done again only when something measured changes.
    if (!mPlottable)
        return QSize();
    const QFont font = getFont();
    // Negative padding marks a hint never computed, as m_sizePadding starts at -1.
    if (m_sizePadding < 0 || m_sizeName != mPlottable->name() || m_sizeFont != font ||
        m_sizeIcon != mParentLegend->iconSize() ||
        m_sizePadding != mParentLegend->iconTextPadding() || m_sizeMargins != mMargins) {
        m_sizeName = mPlottable->name();
        m_sizeFont = font;
        m_sizeIcon = mParentLegend->iconSize();
        m_sizePadding = mParentLegend->iconTextPadding();
        m_sizeMargins = mMargins;
        m_sizeHint = QCPPlottableLegendItem::minimumOuterSizeHint();
    }
    return m_sizeHint;
}

bool ChannelLegendItem::canCopy(const QCPPainter *painter, QColor *background) const
{
    if (painter->modes() & (QCPPainter::pmVectorized | QCPPainter::pmNoCaching))
        return false;
    const QPaintDevice *device = painter->device();
    if (!device || device->devicePixelRatioF() != 1.0 ||
        painter->deviceTransform().type() > QTransform::TxTranslate)
        return false;
    const QTransform t = painter->deviceTransform();
    // A fractional offset would put the copy between device pixels: 12.5 is refused, 12.0 passes.
    // This also makes the int conversions in draw exact.
    if (t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;
    // The entry lies on the legend's background, which must be one opaque colour (what the
    // picture is drawn on).
    if (mParentLegend->selectedParts().testFlag(QCPLegend::spLegendBox))
        return false;
    // brush() is the unselected brush, hence the test for a selected legend box before it.
    const QBrush brush = mParentLegend->brush();
    if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255)
        return false;
    *background = brush.color();
    return true;
}

void ChannelLegendItem::draw(QCPPainter *painter)
{
    QColor background;
    if (!mPlottable || !canCopy(painter, &background)) {
        m_hasPicture = false;
        QCPPlottableLegendItem::draw(painter);
        return;
    }
    // The layer clips each entry to this (see QCPLayer::draw).
    const QRect area = clipRect().translated(0, -1);
    Look look;
    look.area = area;
    look.rect = mRect;
    look.name = mPlottable->name();
    // Selection has no field of its own: it shows through the font, text colour and icon border
    // pen these getters return.
    look.font = getFont();
    look.textColor = getTextColor();
    look.pen = mPlottable->pen();
    look.iconBorderPen = getIconBorderPen();
    look.iconSize = mParentLegend->iconSize();
    look.iconTextPadding = mParentLegend->iconTextPadding();
    look.background = background;
    look.antialiased = mPlottable->antialiased();
    look.hints = painter->renderHints();
    look.modes = painter->modes();
    look.antialiasedElements = mParentPlot->antialiasedElements();
    look.notAntialiasedElements = mParentPlot->notAntialiasedElements();
    if (m_hasPicture && look == m_look) {
        painter->drawPixmap(area.topLeft(), m_picture);
        return;
    }
    // Drawn as the entry draws itself, then its pixels are kept: on the legend's opaque
    // background they are the same whenever the entry looks the same.
    QCPPlottableLegendItem::draw(painter);
    // Copying from the device needs device pixels, while drawPixmap takes painter coordinates:
    // with area at (10, 4) and a translation of (100, 20), the pixels start at (110, 24).
    const QRect pixels =
        area.translated(int(painter->deviceTransform().dx()), int(painter->deviceTransform().dy()));
    QPaintDevice *device = painter->device();
    if (device->devType() == QInternal::Pixmap) {
        const auto *pixmap = static_cast<const QPixmap *>(device);
        // An entry reaching past the device's edge is not kept, since part of its pixels does not
        // exist there.
        m_hasPicture = pixmap->rect().contains(pixels);
        if (m_hasPicture)
            m_picture = pixmap->copy(pixels);
    } else if (device->devType() == QInternal::Image) {
        const auto *image = static_cast<const QImage *>(device);
        m_hasPicture = image->rect().contains(pixels);
        if (m_hasPicture)
            m_picture = QPixmap::fromImage(image->copy(pixels));
    } else {
        m_hasPicture = false;
    }
    // Stored even when no picture was kept, so m_look counts only together with m_hasPicture.
    m_look = look;
}
