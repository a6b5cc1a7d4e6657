/*
 * Draws two channels of the capture store against each other as a parametric curve. A chooser's
 * row number is used directly as the channel index, so setChannels() must list the names in
 * channel order before showSamples() reads the store. Choosing another channel only emits
 * settingsChanged(); the curve stays as it is until showSamples() is called again.
 */
#include "xyview.h"

#include "sampling/capturestore.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <vector>

XYView::XYView(QWidget *parent)
    : QWidget(parent)
    , m_x(new QComboBox(this))
    , m_y(new QComboBox(this))
    , m_caption(new QLabel(this))
    , m_plot(new QCustomPlot(this))
    , m_curve(new QCPCurve(m_plot->xAxis, m_plot->yAxis))
{
    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("X轴"), this));
    controls->addWidget(m_x);
    controls->addWidget(new QLabel(QStringLiteral("Y轴"), this));
    controls->addWidget(m_y);
    controls->addStretch(1);
    m_caption->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(controls);
    layout->addWidget(m_caption);
    layout->addWidget(m_plot, 1);
    m_plot->setMinimumSize(360, 260);
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_curve->setPen(QPen(QColor(30, 120, 220)));
    connect(m_x, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &XYView::settingsChanged);
    connect(m_y, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &XYView::settingsChanged);
}

void XYView::setChannels(const QStringList &names)
{
    QStringList current;
    for (int i = 0; i < m_x->count(); ++i)
        current << m_x->itemText(i);
    // An unchanged list leaves both choosers and their selection untouched, so repeated calls cost
    // little.
    if (current == names)
        return;
    const QString x = m_x->currentText();
    const QString y = m_y->currentText();
    // Clearing and refilling would emit settingsChanged() for passing states; the blockers keep
    // both choosers quiet until the function returns.
    const QSignalBlocker blockX(m_x);
    const QSignalBlocker blockY(m_y);
    m_x->clear();
    m_y->clear();
    m_x->addItems(names);
    m_y->addItems(names);
    const int xi = names.indexOf(x);
    const int yi = names.indexOf(y);
    m_x->setCurrentIndex(xi >= 0 ? xi : 0);
    // With one channel Y falls back to index 0, the same as X; with none the bound gives -1, no
    // selection.
    m_y->setCurrentIndex(yi >= 0 ? yi : qMin(1, names.size() - 1));
}

int XYView::xChannel() const
{
    return m_x->currentIndex();
}

int XYView::yChannel() const
{
    return m_y->currentIndex();
}

void XYView::setChannelPair(int x, int y)
{
    // Signals are not blocked here: each index that really changes emits settingsChanged(), so a
    // new pair can emit it twice.
    m_x->setCurrentIndex(x);
    m_y->setCurrentIndex(y);
}

QString XYView::captionText() const
{
    return m_caption->text();
}

void XYView::showSamples(const CaptureStore &store, const SampleRange &range)
{
    const int x = xChannel();
    const int y = yChannel();
    if (range.isEmpty() || x < 0 || y < 0 || x >= store.channelCount() ||
        y >= store.channelCount()) {
        m_curve->data()->clear();
        m_caption->setText(QStringLiteral("没有数据。"));
        m_plot->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    std::vector<double> xs(static_cast<size_t>(range.count));
    std::vector<double> ys(static_cast<size_t>(range.count));
    // The two reads may yield different counts; the smaller one keeps each x paired with a y that
    // was read too.
    const qint64 n = qMin(store.copyValues(x, range.first, range.count, xs.data()),
                          store.copyValues(y, range.first, range.count, ys.data()));
    // Rounded up so that the limit holds: 50000 samples give 69999 / 20000 = 3, which draws 16667
    // points.
    const qint64 stride = qMax<qint64>(1, (n + MaxPoints - 1) / MaxPoints);
    QVector<QCPCurveData> points;
    points.reserve(int(n / stride + 1));
    // The running number is the curve parameter: points join in sample order and are already
    // sorted, as set(points, true) requires.
    for (qint64 i = 0; i < n; i += stride)
        points << QCPCurveData(double(points.size()), xs[size_t(i)], ys[size_t(i)]);
    m_curve->data()->set(points, true);
    m_plot->xAxis->setLabel(m_x->currentText());
    m_plot->yAxis->setLabel(m_y->currentText());
    m_plot->rescaleAxes();
    m_caption->setText(stride > 1
                           ? QStringLiteral("样本 %1 … %2（每%3个样本取1个）")
                                 .arg(range.first)
                                 .arg(range.last())
                                 .arg(stride)
                           : QStringLiteral("样本 %1 … %2").arg(range.first).arg(range.last()));
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}
