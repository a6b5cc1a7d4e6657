// Runs the window on the virtual target with ticked variables of the demo for a while and
// prints the share of one core that the GUI thread used meanwhile (plot refreshes, value
// cells, status ticks). Needs a display; xvfb-run works.
//   bench_gui_cpu [--rate=HZ (1000)] [seconds (60)] [variables (32) | comma-separated
//                 expressions] [screen.png]
// With a file name the screen is saved with ImageMagick's import five seconds in. Besides the
// share it prints the gaps in the records' times and the refresh backlog: the most refresh
// signals the sampling thread had sent that the window had not handled yet, looked at every
// 100 ms (0 or 1 when the window keeps up).
#include "mainwindow.h"
#include "sampling/channeltable.h"
#include "sampling/hssthread.h"
#include "sampling/probelibrary.h"
#include "sampling/samplingsession.h"
#include "symbols/variabletreebuilder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// CPU seconds (user + system) the calling thread has used.
double threadCpuSeconds()
{
    const long tid = syscall(SYS_gettid);
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after "(name) ": state is the first, utime the 12th, stime the 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Runs the event loop for ms milliseconds, sleeping while nothing happens, as the
// application's own loop does.
void runEvents(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(qMax<qint64>(0, ms)), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int rate = 1000;
    for (int i = args.size() - 1; i >= 0; --i) {
        if (args.at(i).startsWith(QLatin1String("--rate="))) {
            rate = args.at(i).mid(7).toInt();
            args.removeAt(i);
        }
    }
    const int seconds = args.size() > 0 ? args.at(0).toInt() : 60;
    const QString which = args.size() > 1 ? args.at(1) : QStringLiteral("32");
    const QString shot = args.size() > 2 ? args.at(2) : QString();
    bool isCount = false;
    const int wanted = which.toInt(&isCount);
    const QStringList expressions = isCount ? QStringList() : which.split(QLatin1Char(','));

    MainWindow window;
    window.linkType = ProbeLibrary::LinkTypeQemu;
    window.samplingRate = rate;
    window.probeLibraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    window.warningBoxHook = [](const QString &title, const QString &text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    };
    window.show();
    window.loadSymbolFile(QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf"));

    auto *tree = window.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *model = qobject_cast<QStandardItemModel *>(tree->model());
    int ticked = 0;
    std::function<void(QStandardItem *)> tick = [&](QStandardItem *parent) {
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem *item = parent->child(r, 0);
            const QString expression = item->data(VariableTreeBuilder::ExpressionRole).toString();
            const bool take = isCount ? ticked < wanted : expressions.contains(expression);
            if (item->isCheckable() && take) {
                item->setCheckState(Qt::Checked);
                ++ticked;
                for (QModelIndex i = item->index().parent(); i.isValid(); i = i.parent())
                    tree->expand(i);
            }
            tick(item);
        }
    };
    tick(model->invisibleRootItem());

    window.findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->click();
    if (!window.samplingActive) {
        std::fprintf(stderr, "sampling did not start\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = threadCpuSeconds();
    if (!shot.isEmpty()) {
        runEvents(5000);
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), shot});
    }
    const CHSSThread *thread = window.samplingSession->thread();
    const qint64 sentAtStart = thread->refreshCount();
    const quint64 handledAtStart = window.refreshCount;
    qint64 backlog = 0;
    // Looked at every 100 ms; the event loop runs in between as it would.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 sent = thread->refreshCount() - sentAtStart;
        const qint64 handled = qint64(window.refreshCount - handledAtStart);
        backlog = qMax(backlog, sent - handled);
    });
    watch.start(100);
    runEvents(qint64(seconds) * 1000 - clock.elapsed());
    watch.stop();
    const double cpu = threadCpuSeconds() - cpuAtStart;
    const double wall = clock.elapsed() / 1000.0;
    const qint64 samples = channelTable().sampleCount(0);
    const quint64 gaps = window.samplingSession->gapCount();
    window.findChild<QPushButton *>(QStringLiteral("pushButtonStop"))->click();
    std::printf("gui thread %dch x %.0fs at %d/s on the virtual target: cpu %.1f%% of one core "
                "(%.2f s), %lld records (%.1f/s), %llu gaps, refresh backlog at most %lld\n",
                ticked, wall, rate, 100.0 * cpu / wall, cpu, static_cast<long long>(samples),
                double(samples) / wall, static_cast<unsigned long long>(gaps),
                static_cast<long long>(backlog));
    window.close();
    return 0;
}
