// Samples five variables of the demo firmware on the virtual target for a while at each rate
// asked for and prints the record rate beside the setting, the spread of the records' times
// and the gaps counted in them.
#include "linksampling.h"
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"
#include "sampling/probelink.h"
#include "sampling/samplechannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <cstdio>

namespace {

// Address of a global of the demo, from the symbol table.
quint32 symbolAddress(const QString &elf, const QString &name)
{
    QProcess nm;
    nm.start(QStringLiteral("arm-none-eabi-nm"), {elf});
    nm.waitForFinished();
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && QString::fromLatin1(parts[2]) == name)
            return parts[0].toUInt(nullptr, 16);
    }
    return 0;
}

// Samples at one rate and prints its figures; false when the start failed.
bool sampleAt(int rate, int seconds, const QString &elf)
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    for (const char *name : {"tickCount", "sineWave", "triangleWave", "squareWave", "motor"}) {
        SampleChannel c;
        c.expression = QString::fromLatin1(name);
        c.address = symbolAddress(elf, c.expression);
        c.size = 4;
        c.type = TYPE_UINT32;
        table.channels.append(c);
    }
    ProbeStartSettings settings;
    settings.linkType = ProbeLibrary::LinkTypeQemu;
    settings.libraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    settings.core = QStringLiteral("Cortex-M3");
    settings.symbolFile = elf;
    settings.samplingRate = rate;
    quint64 gaps = 0;
    const double elapsed = sampleThroughLink(settings, table, seconds, &gaps);
    if (elapsed < 0)
        return false;

    const QVector<SampleRecord> samples = table.copySamples(0);
    const int n = samples.size();
    if (n < 2)
        return false;
    // Steps between the records' times (microseconds): the sampler stamps the time each
    // record was due, so the spread of the host's wake-ups is in its own log line ("HSS
    // stopped: ... interval mean, sd, min, max") on standard error.
    double sum = 0, sumSq = 0, maxStep = 0;
    for (int i = 1; i < n; ++i) {
        const double step = double(samples[i].timeUs - samples[i - 1].timeUs);
        sum += step;
        sumSq += step * step;
        maxStep = std::max(maxStep, step);
    }
    const double mean = sum / (n - 1);
    const double sd = std::sqrt(std::max(0.0, sumSq / (n - 1) - mean * mean));
    const double spanS = double(samples.last().timeUs - samples.first().timeUs) / 1e6;
    const double hostRate = n / elapsed;
    std::printf("rate %5d/s: %d records in %.3f s of host time = %.1f records/s (%+.2f %% of "
                "the setting); by their times %.1f records/s; step mean %.2f us, sd %.2f us, "
                "max %.0f us; %llu gaps (%d channels)\n",
                rate, n, elapsed, hostRate, (hostRate / rate - 1.0) * 100.0, (n - 1) / spanS, mean,
                sd, maxStep, static_cast<unsigned long long>(gaps), int(table.channels.size()));
    std::fflush(stdout);
    return true;
}

} // namespace

// bench_hssrate [SECONDS [RATE ...]]: each rate in turn (default 1000 and 10000, the first as
// the reference figure), SECONDS each (default 10).
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    QVector<int> rates;
    for (int i = 2; i < argc; ++i)
        rates << atoi(argv[i]);
    if (rates.isEmpty())
        rates = {1000, 10000};
    const QString elf = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
    for (const int rate : rates) {
        if (!sampleAt(rate, seconds, elf))
            return 1;
    }
    return 0;
}
