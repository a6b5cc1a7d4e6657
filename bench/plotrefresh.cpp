// Times the plot refresh on the GUI thread, on generated data (channels alternate a sine and a
// noisy square wave), beside the naive path on the same data: a QCustomPlot with default
// settings given every channel's whole window with setData, then a replot.
//
//   live CxN: one refresh while sampling (showHSSData() with N refresh points on C channels,
//             15 new records before each) and the replot it causes, median of repeated runs
//   full CxS: the whole-capture redraw after a stop (showHSSData(true)) of S samples and its
//             replot
//
// Times are the GUI thread's CPU time (so other processes on the machine do not count); the
// plot has the size the main window gives it; run offscreen (QT_QPA_PLATFORM=offscreen).
// Usage: bench_plot_refresh [--quick]   (--quick: 100 000 samples for the full redraw)
#include "mainwindow.h"
#include "platform.h"
#include "sampling/channeltable.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// CPU time of the calling thread: the GUI thread's own work, not distorted by other processes
// on a busy machine.
class ThreadTimer
{
public:
    void start() { m_start = now(); }
    double elapsedMs() const { return (now() - m_start) / 1e6; }

private:
    static double now()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    }
    double m_start = 0;
};

// Sample i of channel c: even channels a float sine, odd ones a noisy int square wave.
double waveValue(int channel, qint64 i)
{
    if (channel % 2 == 0)
        return 1000.0 * std::sin(double(i) * (0.002 + 0.0003 * channel));
    const double square = ((i / (400 + 37 * channel)) % 2) ? 800.0 : -800.0;
    quint32 h = quint32(i) * 2654435761u + quint32(channel) * 40503u;
    h ^= h >> 15;
    return square + double(h % 401) - 200.0;
}

void setUpChannels(int channels)
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    for (int c = 0; c < channels; ++c) {
        SampleChannel channel;
        channel.expression = QStringLiteral("wave[%1]").arg(c);
        channel.type = c % 2 == 0 ? TYPE_FLOAT : TYPE_INT;
        channel.size = 4;
        table.channels << channel;
    }
    table.recordSize = 4 + 4 * channels;
    table.beginCapture();
}

void appendRecords(qint64 from, qint64 to)
{
    ChannelTable &table = channelTable();
    const int channels = table.channels.size();
    std::vector<unsigned char> body(size_t(4 * channels));
    for (qint64 i = from; i < to; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = waveValue(c, i);
            if (c % 2 == 0) {
                const float f = float(v);
                std::memcpy(&body[size_t(4 * c)], &f, 4);
            } else {
                const qint32 n = qint32(v);
                std::memcpy(&body[size_t(4 * c)], &n, 4);
            }
        }
        table.store.appendRecord(qint64(i) * 1000, body.data());
    }
}

// Runs the event loop until plot has replotted (and painted) once.
void waitForReplot(QCustomPlot *plot)
{
    bool done = false;
    const QMetaObject::Connection c =
        QObject::connect(plot, &QCustomPlot::afterReplot, [&done] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QObject::disconnect(c);
    QCoreApplication::processEvents(QEventLoop::AllEvents); // the paint of the new buffer
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The naive refresh: every channel's whole window [first, count) converted and handed to the
// plot unsorted, the same ranges as the real refresh, one immediate replot.
void naiveRefresh(QCustomPlot *plot, qint64 first, qint64 count, qint64 lower, qint64 upper)
{
    const ChannelTable &table = channelTable();
    for (int c = 0; c < plot->graphCount(); ++c) {
        const QVector<SampleRecord> samples = table.copySamples(c, first, count - first);
        QVector<double> keys, values;
        keys.reserve(samples.size());
        values.reserve(samples.size());
        for (int k = 0; k < samples.size(); ++k) {
            keys << double(first + k);
            values << sampleToDouble(samples[k]);
        }
        plot->graph(c)->setData(keys, values);
    }
    plot->xAxis->setRange(double(lower), double(upper));
    plot->replot();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void setUpNaivePlot(QCustomPlot *plot)
{
    plot->clearGraphs();
    plot->legend->setVisible(true);
    const ChannelTable &table = channelTable();
    for (int c = 0; c < table.channels.size(); ++c) {
        QCPGraph *graph = plot->addGraph();
        graph->setName(table.channels[c].expression);
        graph->setPen(QPen(QColor::fromHsv((c * 37) % 360, 255, 200)));
    }
    plot->yAxis->setRange(-1300, 1300);
}

struct Figures
{
    double ours;
    double naive;
};

Figures liveCase(MainWindow &window, QCustomPlot *plot, QCustomPlot *naive, int channels,
                 int points, int runs)
{
    setUpChannels(channels);
    qint64 count = 3 * qint64(points);
    appendRecords(0, count);
    window.refreshPoints = points;
    window.setupGraphs();
    window.showHSSData();
    waitForReplot(plot);
    plot->yAxis->setRange(-1300, 1300);
    setUpNaivePlot(naive);

    std::vector<double> ours, theirs;
    ThreadTimer timer;
    for (int r = 0; r < runs; ++r) {
        appendRecords(count, count + 15);
        count += 15;
        timer.start();
        window.showHSSData();
        waitForReplot(plot);
        ours.push_back(timer.elapsedMs());

        timer.start();
        naiveRefresh(naive, count - points, count, count - points, count - 1);
        theirs.push_back(timer.elapsedMs());
    }
    return {median(ours), median(theirs)};
}

Figures fullCase(MainWindow &window, QCustomPlot *plot, QCustomPlot *naive, int channels,
                 qint64 samples, int runs)
{
    setUpChannels(channels);
    appendRecords(0, samples);
    window.refreshPoints = 2000;
    window.setupGraphs();
    window.showHSSData();
    waitForReplot(plot);
    setUpNaivePlot(naive);

    std::vector<double> ours, theirs;
    ThreadTimer timer;
    for (int r = 0; r < runs; ++r) {
        timer.start();
        window.showHSSData(true);
        waitForReplot(plot);
        ours.push_back(timer.elapsedMs());
    }
    window.setupGraphs(); // free the graphs' copies before the naive run makes its own
    waitForReplot(plot);
    for (int r = 0; r < runs; ++r) {
        timer.start();
        naiveRefresh(naive, 0, samples, samples - 2000, samples - 1);
        theirs.push_back(timer.elapsedMs());
    }
    naive->clearGraphs();
    return {median(ours), median(theirs)};
}

void print(const char *kind, int channels, qint64 points, const Figures &f)
{
    std::printf("%s %dx%lld: %.1f ms, stock QCustomPlot %.1f ms, ratio %.1f\n", kind, channels,
                static_cast<long long>(points), f.ours, f.naive, f.naive / f.ours);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    QTemporaryDir dataDir;
    setDataDirectoryOverride(dataDir.path()); // the window's log goes there

    MainWindow window;
    window.resize(1360, 900); // a plot of about 780 x 800 pixels
    window.show();
    auto *plot = window.findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QCustomPlot naive;
    naive.resize(plot->size());
    naive.show();
    QCoreApplication::processEvents();
    std::printf("plot %dx%d pixels, naive plot %dx%d\n", plot->width(), plot->height(),
                naive.width(), naive.height());

    print("live", 8, 2000, liveCase(window, plot, &naive, 8, 2000, 31));
    print("live", 32, 2000, liveCase(window, plot, &naive, 32, 2000, 31));
    print("live", 32, 10000, liveCase(window, plot, &naive, 32, 10000, 15));
    const qint64 full = quick ? 100000 : 1000000;
    print("full", 32, full, fullCase(window, plot, &naive, 32, full, 3));

    ChannelTable &table = channelTable();
    table.channels.clear();
    table.store.clear();
    return 0;
}
