#pragma once

#include "minmaxreduction.h"

#include <qcustomplot.h>

#include <functional>
#include <memory>
#include <vector>

class PixelColumns;

// One channel's line on the waveform plot: the samples [first, end) of the channel, keyed by
// their sample index, read when the graph is drawn and reduced to the pixel columns of the
// axis rectangle it is drawn in (so a replot at another size, or into a PDF, reduces for that
// size). The line runs through each pixel column's first sample, minimum, maximum and last
// sample (reduceToPixelColumns' points), painted as one polyline (on screen written straight
// into the plot's pixels, see PixelPolyline).
//
// The key axis is taken to be horizontal, linear and not reversed, as the waveform plot's is.
// Selection is of the whole graph.
class ReducedGraph : public QCPAbstractPlottable
{
    Q_OBJECT

public:
    // Gives the values of the samples [from, from + count): a pointer to them, either into
    // storage of its own or into scratch, which it may resize and fill.
    using Reader =
        std::function<const double *(qint64 from, qint64 count, std::vector<double> &scratch)>;

    ReducedGraph(QCPAxis *keyAxis, QCPAxis *valueAxis);
    ~ReducedGraph() override;

    // Where the graph's pixel columns begin is kept in columns, which the graphs of a plot
    // over the same keys share (each graph has one of its own until given one).
    void setPixelColumns(std::shared_ptr<PixelColumns> columns);

    // The samples the graph shows; reader is asked for them whenever the graph is drawn.
    void setSamples(qint64 first, qint64 end, Reader reader);
    void clearSamples();
    qint64 firstSample() const { return m_first; }
    qint64 endSample() const { return m_end; }
    qint64 sampleCount() const { return m_end - m_first; }
    // The values of the samples [from, to) (clipped to the graph's samples).
    std::vector<double> sampleValues(qint64 from, qint64 to) const;
    // The points of the line painted by the last draw, in pixels (four at most per pixel
    // column).
    const QVector<QPointF> &drawnPoints() const { return m_points; }

    double selectTest(const QPointF &pos, bool onlySelectable,
                      QVariant *details = nullptr) const override;
    QCPRange getKeyRange(bool &foundRange,
                         QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool &foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange &inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter *painter) override;
    void drawLegendIcon(QCPPainter *painter, const QRectF &rect) const override;

private:
    KeyPixelMapping keyMapping() const;
    // The line through the samples [from, to), reduced for mapping, appended to points; where
    // it breaks (at samples that are not a number), the index of the next point is appended to
    // breaks.
    void buildLine(const KeyPixelMapping &mapping, qint64 from, qint64 to, QVector<QPointF> &points,
                   QVector<int> &breaks) const;

    qint64 m_first = 0;
    qint64 m_end = 0;
    Reader m_reader;
    std::shared_ptr<PixelColumns> m_columns;
    mutable std::vector<double> m_scratch;
    QVector<QPointF> m_points;
    QVector<int> m_breaks;
};
