// Samples five variables of the demo firmware on the virtual target for a while and prints
// the record rate and the spread of the records' time stamps.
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    const QString elf = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
    ChannelTable &table = channelTable();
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
    const double elapsed = sampleThroughLink(settings, table, seconds);
    if (elapsed < 0)
        return 1;

    const QVector<SampleRecord> samples = table.copySamples(0);
    const int n = samples.size();
    if (n < 2)
        return 1;
    double sum = 0, sumSq = 0, maxStep = 0;
    int repeats = 0, gaps = 0;
    for (int i = 1; i < n; ++i) {
        const double step = double(samples[i].timestamp) - samples[i - 1].timestamp;
        sum += step;
        sumSq += step * step;
        maxStep = std::max(maxStep, step);
        repeats += step == 0;
        gaps += step > 1;
    }
    const double mean = sum / (n - 1);
    const double sd = std::sqrt(std::max(0.0, sumSq / (n - 1) - mean * mean));
    const double span = double(samples.last().timestamp) - samples.first().timestamp;
    std::printf("records: %d in %.3f s of host time = %.1f records/s per channel (%d channels)\n",
                n, elapsed, n / elapsed, int(table.channels.size()));
    std::printf("time stamps: span %.0f ms for %d records; step mean %.4f ms, sd %.4f ms, "
                "max %.0f ms; %d repeated stamps, %d gaps\n",
                span, n, mean, sd, maxStep, repeats, gaps);
    return 0;
}
