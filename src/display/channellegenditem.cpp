#include "channellegenditem.h"

#include <QPaintDevice>

ChannelLegendItem::ChannelLegendItem(QCPLegend *parent, QCPAbstractPlottable *plottable)
    : QCPPlottableLegendItem(parent, plottable)
{
}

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
    if (t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;
    // The entry lies on the legend's background, which must be one opaque colour (what the
    // picture is drawn on).
    if (mParentLegend->selectedParts().testFlag(QCPLegend::spLegendBox))
        return false;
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
    if (!m_hasPicture || !(look == m_look)) {
        // Drawn as the entry draws itself, on its background, with the painter's settings,
        // into a pixmap like the plot's own buffers (the same format once filled through
        // transparent, the same resolution for the font).
        QPixmap picture(area.size());
        picture.fill(Qt::transparent);
        picture.fill(background);
        QCPPainter p(&picture);
        p.setRenderHints(painter->renderHints());
        p.setModes(painter->modes());
        p.translate(-area.topLeft());
        p.setClipRect(area);
        QCPPlottableLegendItem::draw(&p);
        p.end();
        m_picture = picture;
        m_look = look;
        m_hasPicture = true;
    }
    painter->drawPixmap(area.topLeft(), m_picture);
}
