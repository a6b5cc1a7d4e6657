#pragma once

#include <qcustomplot.h>

#include <QPixmap>

// A channel's legend entry: QCustomPlot's own plottable entry, drawn once, its pixels kept and
// copied back for as long as nothing it is drawn from changes. The legend of a plot
// of many channels is redrawn at every refresh while sampling, and laying out and drawing its
// texts was a good part of each.
//
// The copy is used on screen only (a painter without export or vector modes, no scaling, one
// device pixel per pixel, a pixmap or image) and over a legend background of one opaque
// colour, where the pixels are the ones the entry's own drawing gives; elsewhere the entry is
// drawn as usual. Meant
// for graphs whose legend icon is drawn from their pen alone (ReducedGraph).
class ChannelLegendItem : public QCPPlottableLegendItem
{
    Q_OBJECT

public:
    ChannelLegendItem(QCPLegend *parent, QCPAbstractPlottable *plottable);

protected:
    void draw(QCPPainter *painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    // What the entry's picture is drawn from; the picture is drawn again when it changes.
    struct Look
    {
        QRect area; // the pixels the entry may paint (its clip)
        QRect rect;
        QString name;
        QFont font;
        QColor textColor;
        QPen pen;
        QPen iconBorderPen;
        QSize iconSize;
        int iconTextPadding = 0;
        QColor background;
        bool antialiased = false;
        QPainter::RenderHints hints;
        QCPPainter::PainterModes modes;
        QCP::AntialiasedElements antialiasedElements;
        QCP::AntialiasedElements notAntialiasedElements;
        bool operator==(const Look &o) const;
    };
    bool canCopy(const QCPPainter *painter, QColor *background) const;

    QPixmap m_picture;
    Look m_look;
    bool m_hasPicture = false;
    // The size hint and what it was computed from.
    mutable QSize m_sizeHint;
    mutable QString m_sizeName;
    mutable QFont m_sizeFont;
    mutable QSize m_sizeIcon;
    mutable int m_sizePadding = -1;
    mutable QMargins m_sizeMargins;
};
