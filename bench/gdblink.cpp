// Samples variables of the demo firmware through the GDB-server link against QEMU's gdb stub
// (halting mode: the stub stops the core at every packet) and prints the record rate and the
// time of one sampling round (stop the core, read, let it run), measured with the link's own
// protocol client:
//   gdb link: N blocks, R records/s, round trip p50 X ms, p99 Y ms
#include "linksampling.h"
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"
#include "sampling/probelink.h"
#include "sampling/samplechannel.h"

#include "gdbclient.h"
#include "readplan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Looks the symbol up in the output of nm, where a defined symbol is a line of three parts:
// address in hexadecimal, type letter, name. The name must match in full. Returns 0 if it is not
// found or nm did not run.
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

quint16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which makes the kernel pick a free one; getsockname then tells
    // which. The socket is closed again so that QEMU can listen on that port.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Nearest rank, on a sorted copy. For 200 values and p = 0.99 the index is 0.99 * 199 + 0.5 =
// 197.51, cut to 197. No values give 0.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 5;
    const QString elf = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
    const quint16 port = freePort();
    QProcess qemu;
    qemu.start(QStringLiteral("qemu-system-arm"),
               {"-M", "mps2-an385", "-display", "none", "-monitor", "none", "-serial", "null",
                "-kernel", elf, "-gdb", QStringLiteral("tcp:127.0.0.1:%1").arg(port)});
    if (!qemu.waitForStarted(5000))
        return 1;
    // waitForStarted only tells that the process exists. The pause gives the stub time to listen
    // and the firmware time to start running.
    QThread::msleep(1000);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(port);

    ChannelTable &table = channelTable();
    std::vector<gdblink::ReadPlan::Range> blocks;
    for (const char *name : {"tickCount", "sineWave", "triangleWave", "squareWave", "motor"}) {
        SampleChannel c;
        c.expression = QString::fromLatin1(name);
        c.address = symbolAddress(elf, c.expression);
        // Every variable is read as 4 raw bytes, whatever its type in the firmware, because only
        // the rate matters here. The same addresses go into blocks for the timed rounds below.
        c.size = 4;
        c.type = TYPE_UINT32;
        table.channels.append(c);
        blocks.push_back({c.address, 4});
    }
    ProbeStartSettings settings;
    settings.linkType = ProbeLibrary::LinkTypeGdb;
    settings.libraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_gdblink.so");
    settings.core = QStringLiteral("Cortex-M3");
    settings.symbolFile = elf;
    settings.gdbServer = server;
    settings.gdbHalt = true;
    // Gives the seconds sampled, or a negative value on failure.
    const double elapsed = sampleThroughLink(settings, table, seconds);
    if (elapsed < 0)
        return 1;
    // Each record holds one sample of every channel, so the samples of channel 0 count the
    // records.
    const double rate = double(table.copySamples(0).size()) / elapsed;

    // The same rounds again, each one timed.
    gdblink::GdbClient client;
    std::string error;
    if (!client.connect(server.toStdString(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<gdblink::ReadPlan::Range> sections;
    gdblink::ReadPlan::ramSections(elf.toStdString(), sections, error);
    const gdblink::ReadPlan plan(blocks, sections, client.maxReadBytes());
    std::vector<uint8_t> buffer(plan.bufferSize());
    std::string reply;
    client.command("?", reply);
    // The core must be running before the first interrupt. The stub answers "c" only when the core
    // stops again, so it is sent without waiting for a reply.
    client.send("c");
    std::vector<double> rounds;
    QElapsedTimer clock;
    clock.start();
    // The time is checked between rounds, so the last one may run past the end.
    while (clock.elapsed() < seconds * 1000) {
        QElapsedTimer round;
        // A round covers stopping the core, all reads of the plan and sending the continue packet.
        // Rounds follow each other without a pause.
        round.start();
        if (client.interrupt(reply) != gdblink::GdbClient::Result::Ok)
            break;
        for (const gdblink::ReadPlan::Read &r : plan.reads())
            client.readMemory(r.address, r.size, buffer.data() + r.offset);
        client.send("c");
        rounds.push_back(double(round.nsecsElapsed()) / 1e6);
    }
    // Detaches from the stub before the connection is closed and QEMU is ended.
    client.command("D", reply);
    client.close();
    qemu.kill();
    qemu.waitForFinished();

    std::printf("gdb link: %d blocks, %.0f records/s, round trip p50 %.2f ms, p99 %.2f ms\n",
                int(blocks.size()), rate, percentile(rounds, 0.5), percentile(rounds, 0.99));
    // The plan decides how many reads a round takes, so their number is printed apart from the
    // number of blocks.
    std::printf("(%zu timed rounds of %zu memory reads each)\n", rounds.size(),
                plan.reads().size());
    return 0;
}
