// Calls per second and latency of the JSON-RPC server's status and read calls during a
// 32-channel capture of the virtual target, headless (tenlarix-cli serve) or in the window:
//
//   build/bench/bench_rpc [serve|window] [seconds]
//
// One client alternates status and read calls, one at a time, for the given seconds (10 by
// default) while the capture runs; the line printed is
//   rpc: X calls/s, p99 Y ms (MODE, 32 channels, R records in S s, G gaps)
// and the capture's gaps tell whether it lost records meanwhile. The window mode needs a
// display (xvfb-run) or QT_QPA_PLATFORM=offscreen; the window draws the 32 channels meanwhile.

#include "mainwindow.h"
#include "rpclineclient.h"
#include "rpcwindowcontrol.h"
#include "sampling/probelibrary.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int Channels = 32;

QString demoElf()
{
    return QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
}

// The first n sampleable expressions of a variables result, in tree order.
void collect(const QJsonArray &rows, QJsonArray &out, int n)
{
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        if (out.size() >= n)
            return;
        if (row.value("sampleable").toBool())
            out.append(row.value("expression"));
        collect(row.value("children").toArray(), out, n);
    }
}

struct Figures
{
    double callsPerSecond = 0;
    double p99Ms = 0;
    double seconds = 0;
    qint64 records = 0;
    qint64 gaps = 0;
    bool ok = false;
};

// Loads the demo, starts 32 channels, measures, stops. processEvents: keep this thread's Qt
// events going while waiting (the window lives on it).
Figures measure(const QString &socket, int seconds, bool processEvents)
{
    Figures f;
    RpcLineClient client(socket);
    if (!client.connected()) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(socket));
        return f;
    }
    auto call = [&](const QString &method, const QJsonObject &params = QJsonObject()) {
        return client.call(method, params, processEvents, 60000);
    };
    if (!call("load", {{"file", demoElf()}}).contains("result")) {
        std::fprintf(stderr, "load failed\n");
        return f;
    }
    QJsonArray expressions;
    for (const QJsonValue &file :
         call("variables").value("result").toObject().value("files").toArray())
        collect(file.toObject().value("variables").toArray(), expressions, Channels);
    const QJsonObject started = call("start", {{"expressions", expressions}});
    if (!started.contains("result")) {
        std::fprintf(stderr, "start failed: %s\n",
                     QJsonDocument(started).toJson(QJsonDocument::Compact).constData());
        return f;
    }
    const QString last = expressions.last().toString();
    // Let the capture settle before measuring.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        call("status");

    std::vector<double> latencies;
    latencies.reserve(200000);
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer one;
    int failures = 0;
    while (clock.elapsed() < seconds * 1000) {
        one.start();
        const QJsonObject answer =
            latencies.size() % 2 ? call("read", {{"channel", last}}) : call("status");
        latencies.push_back(double(one.nsecsElapsed()) / 1e6);
        if (!answer.contains("result"))
            ++failures;
    }
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    const QJsonObject stopped = call("stop").value("result").toObject();
    f.records = qint64(stopped.value("records").toDouble());
    f.gaps = qint64(stopped.value("gaps").toDouble());
    std::sort(latencies.begin(), latencies.end());
    f.callsPerSecond = double(latencies.size()) / f.seconds;
    f.p99Ms = latencies[size_t(double(latencies.size() - 1) * 0.99)];
    f.ok = failures == 0;
    if (failures)
        std::fprintf(stderr, "%d calls failed\n", failures);
    return f;
}

void print(const char *mode, const Figures &f)
{
    std::printf("rpc: %.0f calls/s, p99 %.2f ms (%s, %d channels, %lld records in %.1f s, "
                "%lld gaps)\n",
                f.callsPerSecond, f.p99Ms, mode, Channels, f.records, f.seconds, f.gaps);
}

int benchServe(int seconds)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath("bench.sock");
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(
        QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli"),
        {"serve", demoElf(), "--link", "qemu", "--device", "Cortex-M3", "--socket", socket});
    if (!server.waitForReadyRead(60000)) {
        std::fprintf(stderr, "tenlarix-cli serve did not start\n");
        return 1;
    }
    const Figures f = measure(socket, seconds, false);
    server.terminate();
    server.waitForFinished(30000);
    if (!f.ok)
        return 1;
    print("serve", f);
    return 0;
}

int benchWindow(int seconds)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    MainWindow window;
    window.linkType = ProbeLibrary::LinkTypeQemu;
    window.probeLibraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    window.warningBoxHook = [](const QString &title, const QString &text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    };
    window.resize(1400, 900);
    window.show();
    // The window's core selector: the virtual board's.
    if (auto *core = window.findChild<QComboBox *>(QStringLiteral("comboBoxMCUCore")))
        core->setCurrentText(QStringLiteral("Cortex-M3"));
    RpcWindowControl *control = window.findChild<RpcWindowControl *>();
    if (!control->setServing(true)) {
        std::fprintf(stderr, "the window's server did not start\n");
        return 1;
    }
    // The client runs on a thread of its own; this one runs the window.
    Figures f;
    std::atomic<bool> done {false};
    std::thread client([&] {
        f = measure(control->socketPath(), seconds, false);
        done = true;
    });
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();
    if (!f.ok)
        return 1;
    print("window", f);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("serve");
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    if (mode == QLatin1String("window"))
        return benchWindow(seconds);
    if (mode != QLatin1String("serve")) {
        std::fprintf(stderr, "usage: bench_rpc [serve|window] [seconds]\n");
        return 1;
    }
    return benchServe(seconds);
}
