/*
 * Lets the user choose channels, window and averaging, and plots the spectra it is handed. A
 * changed choice only emits settingsChanged(); whoever listens reads the choices through the
 * getters and answers with showSpectra() or showNothing(). Both of these keep m_shown and
 * m_shownNames in step with the plot, and the CSV export reads those two members, so a file holds
 * the spectra on screen. The choices live in the widgets themselves, with the combo boxes carrying
 * their values as item data.
 */
#include "frequencyview.h"

#include "analysispanel.h"
#include "display/graphcolors.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

FrequencyView::FrequencyView(QWidget *parent)
    : QWidget(parent)
    , m_channels(new QListWidget(this))
    , m_window(new QComboBox(this))
    , m_segments(new QComboBox(this))
    , m_caption(new QLabel(this))
    , m_plot(new QCustomPlot(this))
{
    // Each entry carries its enum value as an int, which window() casts back and setWindow()
    // searches for, so the order of the entries is free except for the default index below.
    m_window->addItem(QStringLiteral("矩形窗"), int(FrequencyAnalyser::Window::Rectangular));
    m_window->addItem(QStringLiteral("汉宁窗"), int(FrequencyAnalyser::Window::Hann));
    m_window->addItem(QStringLiteral("布莱克曼-哈里斯窗"),
                      int(FrequencyAnalyser::Window::BlackmanHarris));
    // The defaults are chosen before the signals are connected further down, so construction emits
    // no settingsChanged().
    m_window->setCurrentIndex(1);
    // The item data is the segment length itself; 0 stands for no averaging and has to stay at
    // index 0, where setSegmentLength() falls back to.
    m_segments->addItem(QStringLiteral("不平均"), 0);
    for (int length : {256, 1024, 4096, 16384})
        m_segments->addItem(QStringLiteral("%1点分段平均").arg(length), length);
    auto *exportButton = new QPushButton(QStringLiteral("导出CSV"), this);
    m_channels->setMaximumWidth(120);
    m_caption->setWordWrap(true);

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("窗函数"), this));
    controls->addWidget(m_window);
    controls->addWidget(m_segments);
    controls->addStretch(1);
    controls->addWidget(exportButton);
    auto *body = new QHBoxLayout;
    body->addWidget(m_channels);
    body->addWidget(m_plot, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(controls);
    layout->addWidget(m_caption);
    layout->addLayout(body, 1);

    m_plot->setMinimumSize(300, 200);
    m_plot->xAxis->setLabel(QStringLiteral("频率 (Hz)"));
    m_plot->yAxis->setLabel(QStringLiteral("幅值 (dB)"));
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->legend->setVisible(true);

    connect(m_window, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &FrequencyView::settingsChanged);
    connect(m_segments, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &FrequencyView::settingsChanged);
    connect(m_channels, &QListWidget::itemChanged, this, &FrequencyView::settingsChanged);
    connect(exportButton, &QPushButton::clicked, this, &FrequencyView::onExportClicked);
    askExportPath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("导出频谱"),
                                            QStringLiteral("spectrum.csv"),
                                            QStringLiteral("CSV (*.csv)"));
    };
    showNothing(QStringLiteral("没有数据。"));
}

void FrequencyView::setChannels(const QStringList &names)
{
    // An unchanged list returns early, so repeated calls with the same names neither rebuild the
    // items nor disturb the ticks.
    QStringList current;
    for (int i = 0; i < m_channels->count(); ++i)
        current << m_channels->item(i)->text();
    if (current == names)
        return;
    // The ticks are remembered by name, not by row, and must be gathered before clear() deletes
    // the items. A channel that moves from row 2 to row 0 therefore stays ticked.
    QStringList ticked;
    for (int i = 0; i < m_channels->count(); ++i) {
        if (m_channels->item(i)->checkState() == Qt::Checked)
            ticked << m_channels->item(i)->text();
    }
    // Without the blocker each setCheckState() below would emit itemChanged and so
    // settingsChanged() on a half-filled list. The caller consequently gets no signal, even when
    // the set of ticked channels has changed.
    const QSignalBlocker blocker(m_channels);
    m_channels->clear();
    bool any = false;
    for (const QString &name : names) {
        auto *item = new QListWidgetItem(name, m_channels);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool tick = ticked.contains(name);
        item->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
        any = any || tick;
    }
    // With "B" ticked and the new names "A" and "C", no tick survives and "A" gets one. An empty
    // list stays without.
    if (!any && m_channels->count() > 0)
        m_channels->item(0)->setCheckState(Qt::Checked);
}

QVector<int> FrequencyView::chosenChannels() const
{
    // The result holds row numbers in ascending order, which are also positions in the names last
    // given to setChannels().
    QVector<int> chosen;
    for (int i = 0; i < m_channels->count(); ++i) {
        if (m_channels->item(i)->checkState() == Qt::Checked)
            chosen << i;
    }
    return chosen;
}

void FrequencyView::setChosenChannels(const QVector<int> &channels)
{
    // Signals are not blocked here: each item whose state flips emits settingsChanged(). Going
    // from {0} to {1, 2} flips three items and emits three times. Indices beyond the list match no
    // row and are ignored.
    for (int i = 0; i < m_channels->count(); ++i)
        m_channels->item(i)->setCheckState(channels.contains(i) ? Qt::Checked : Qt::Unchecked);
}

FrequencyAnalyser::Window FrequencyView::window() const
{
    return FrequencyAnalyser::Window(m_window->currentData().toInt());
}

void FrequencyView::setWindow(FrequencyAnalyser::Window window)
{
    m_window->setCurrentIndex(m_window->findData(int(window)));
}

int FrequencyView::segmentLength() const
{
    return m_segments->currentData().toInt();
}

void FrequencyView::setSegmentLength(int length)
{
    // findData() gives -1 for a length that is not on offer, and qMax() turns that into index 0: a
    // length of 500 selects no averaging.
    m_segments->setCurrentIndex(qMax(0, m_segments->findData(length)));
}

QString FrequencyView::captionText() const
{
    return m_caption->text();
}

void FrequencyView::showNothing(const QString &reason)
{
    // Dropping the stored spectra along with the graphs also turns the export off, as
    // onExportClicked() returns when m_shown is empty.
    m_shown.clear();
    m_shownNames.clear();
    m_plot->clearGraphs();
    m_plot->clearItems();
    m_caption->setText(reason);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void FrequencyView::showSpectra(const QStringList &names,
                                const QVector<FrequencyAnalyser::Spectrum> &spectra,
                                const SampleRange &range)
{
    // The first spectrum stands for all of them, here as well as for the frequency axis and the
    // caption below.
    if (spectra.isEmpty() || spectra.first().frequency.isEmpty()) {
        showNothing(QStringLiteral("范围内样本太少（或时间戳不递增），无法计算频谱。"));
        return;
    }
    m_shownNames = names;
    m_shown = spectra;
    // The tracers point to their graphs, so graphs and items are cleared together before the next
    // replot.
    m_plot->clearGraphs();
    m_plot->clearItems();
    // low starts at 0 so that the level axis reaches down to 0 dB at least, unless the limit on
    // its span cuts it off; high starts below any real level so that the first magnitude replaces
    // it.
    double low = 0;
    double high = -1e300;
    for (int i = 0; i < spectra.size(); ++i) {
        const FrequencyAnalyser::Spectrum &s = spectra[i];
        QCPGraph *graph = m_plot->addGraph();
        graph->setName(names.value(i));
        graph->setPen(QPen(graphColor(i)));
        // The last argument tells the graph that the keys are already sorted, which skips a sort
        // and requires ascending frequencies.
        graph->setData(s.frequency, s.magnitudeDb, true);
        // Bins at the floor level are left out of low, or a single silent bin would stretch the
        // axis down to the floor.
        for (double m : s.magnitudeDb) {
            if (m > FrequencyAnalyser::FloorDb)
                low = std::min(low, m);
            high = std::max(high, m);
        }
        // The three largest peaks: a dot and their frequency and level.
        for (int bin : FrequencyAnalyser::largestPeaks(s, 3)) {
            auto *dot = new QCPItemTracer(m_plot);
            dot->setGraph(graph);
            dot->setGraphKey(s.frequency[bin]);
            dot->setStyle(QCPItemTracer::tsCircle);
            dot->setPen(QPen(graphColor(i)));
            dot->setSize(7);
            auto *label = new QCPItemText(m_plot);
            // With the dot as parent anchor the coordinates are pixel offsets from it, so the
            // label follows its peak while the view is dragged or zoomed.
            label->position->setParentAnchor(dot->position);
            // To the right of the dot: a peak near 0 Hz keeps its label inside the plot.
            label->position->setCoords(4, -4);
            label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
            label->setColor(graphColor(i));
            label->setText(QStringLiteral("%1 Hz\n%2 dB")
                               .arg(AnalysisPanel::figure(s.frequency[bin]),
                                    QString::number(s.magnitudeDb[bin], 'f', 1)));
        }
    }
    const FrequencyAnalyser::Spectrum &first = spectra.first();
    m_plot->xAxis->setRange(0, first.frequency.last());
    // The axis shows at most 160 dB below the highest level, plus margins; the larger one on top
    // leaves room for the peak labels. Levels from -200 to 0 dB give -165 to 20, levels from -90
    // to 10 dB give -95 to 30.
    m_plot->yAxis->setRange(std::max(low, high - 160) - 5, high + 20);
    // The last index is included: a range with first 100 and count 50 reads 100 … 149. The segment
    // count appears only when more than one segment was averaged.
    m_caption->setText(
        QStringLiteral("样本 %1 … %2，采样率 %3 Hz，%4点%5")
            .arg(range.first)
            .arg(range.last())
            .arg(AnalysisPanel::figure(first.sampleRate))
            .arg(first.segmentLength)
            .arg(first.segments > 1 ? QStringLiteral("×%1段平均").arg(first.segments) : QString()));
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QString FrequencyView::csvText() const
{
    if (m_shown.isEmpty())
        return QString();
    return FrequencyAnalyser::csvText(m_shownNames, m_shown);
}

bool FrequencyView::exportCsv(const QString &path)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(). A failed
    // write makes commit() return false and leaves an existing file as it was, so the result of
    // write() needs no check of its own.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(csvText().toUtf8());
    return file.commit();
}

void FrequencyView::onExportClicked()
{
    if (m_shown.isEmpty())
        return;
    // An empty path means the dialog was cancelled, which ends the export without a warning.
    const QString path = askExportPath();
    if (path.isEmpty())
        return;
    if (!exportCsv(path))
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("无法写入文件：\n%1").arg(path));
}
