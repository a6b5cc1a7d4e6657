// Exports a capture of mixed types to a CSV file and imports it again, printing for each
// direction the time, the CSV throughput, the time cp takes for the same file and the
// process's peak memory:
//   bench_csv [rows] [folder]     (default 1000000 rows of 16 channels, the temp folder)
// Channels: a third each TYPE_UINT32 shown in hexadecimal, TYPE_FLOAT, TYPE_DOUBLE.
// The imported capture is exported again and compared with the first file byte for byte.
//
//   bench_csv hostile [folder]
// reads files a user should not be able to stall the window with (10,000, 100,000 and
// 1,000,000 columns, 256 MB without a line end) and prints for each the outcome, the time and
// the peak memory of the reader.

#include "display/csvreader.h"
#include "display/csvwriter.h"
#include "sampling/channeltable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Peak resident memory of the process in MiB (VmHWM).
long long peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Passing position 0 to rfind makes this a prefix test. The kernel gives the value in kB,
        // hence the division by 1024.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) / 1024;
    }
    // Reached when the status file cannot be read or has no such line, so a printed peak of -1
    // means unknown.
    return -1;
}

// Starts a new peak: writing 5 to clear_refs resets VmHWM to the current resident size.
void resetPeak()
{
    // The temporary stream is closed at the end of this statement, so the reset has reached the
    // kernel before the caller goes on to measure.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CPU time of the process so far: on a busy machine it shows what the wall time hides.
double cpuSeconds()
{
    timespec now {};
    // This clock sums all threads of this process but not its children, so the work of cp never
    // counts into it.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Times cp on the same file as a yardstick for the disk. execute() blocks until cp has ended, so
// the time includes starting the process; removing the copy is left out.
double copySeconds(const QString &path)
{
    const QString copy = path + ".copy";
    QElapsedTimer timer;
    timer.start();
    QProcess::execute("cp", {path, copy});
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(copy);
    return seconds;
}

bool sameFiles(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    // With equal sizes settled here, the 1 MiB reads below stay in step and reach the end
    // together. A file that cannot be opened counts as different.
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

// Builds a header and a single record in memory. wideFile(2) gives the lines
// "c0|TYPE_INT,c1|TYPE_INT" and "0,1,1", the leading 0 being the record's time.
QByteArray wideFile(int columns)
{
    QByteArray file;
    for (int c = 0; c < columns; ++c)
        file += (c > 0 ? ",c" : "c") + QByteArray::number(c) + "|TYPE_INT";
    file += "\r\n0";
    for (int c = 0; c < columns; ++c)
        file += ",1";
    file += "\r\n";
    return file;
}

const char *statusName(CsvReader::Status status)
{
    switch (status) {
    case CsvReader::Status::Ok:
        return "read";
    case CsvReader::Status::Empty:
        return "empty";
    case CsvReader::Status::ReadFailed:
        return "read failed";
    case CsvReader::Status::Cancelled:
        return "cancelled";
    case CsvReader::Status::BadHeader:
        return "refused: bad header";
    case CsvReader::Status::TooManyColumns:
        return "refused: too many columns";
    case CsvReader::Status::LineTooLong:
        return "refused: line too long";
    case CsvReader::Status::NoRecords:
        return "refused: no records";
    }
    return "?";
}

// Takes each case through the same steps: write the file, reset the peak, read it, print. A
// refusal by the reader is a result to print, not an error; only a file that cannot be written
// makes this return 1.
int hostile(const QString &folder)
{
    const QString path = folder + "/bench_csv_hostile.csv";
    struct Case
    {
        const char *name;
        std::function<bool(QFile &)> write;
    };
    const Case cases[] = {
        {"10,000 columns (the most read)", [](QFile &f) { return f.write(wideFile(10000)) > 0; }},
        {"100,000 columns", [](QFile &f) { return f.write(wideFile(100000)) > 0; }},
        {"1,000,000 columns", [](QFile &f) { return f.write(wideFile(1000000)) > 0; }},
        {"256 MB without a line end",
         [](QFile &f) {
             // 256 blocks of 1,048,576 bytes are 268,435,456 bytes, which the report prints as
             // 268.4 MB because it divides by 1e6. Writing in blocks avoids holding the whole file
             // in memory.
             const QByteArray block(1 << 20, '7');
             for (int i = 0; i < 256; ++i) {
                 if (f.write(block) != block.size())
                     return false;
             }
             return true;
         }},
    };
    for (const Case &c : cases) {
        {
            // The inner scope closes the file, which flushes its buffer, before the reader opens
            // it by name and its size is taken.
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || !c.write(out)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        // Reset only after the file is written, so that building a wide header does not count as
        // the reader's memory.
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuSeconds();
        CsvReader::Status status;
        // Copied out of the reader because it is destroyed before the report. The peak is a
        // high-water mark and outlasts it; the printed times include the destruction.
        qint64 channels = 0, records = 0;
        {
            CsvReader reader;
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            status = reader.read(&in);
            channels = reader.channels().size();
            records = reader.store().recordCount();
        }
        std::printf("%s (%.1f MB): %s, %lld channels, %lld records, %.2f s (cpu %.2f s), "
                    "peak %lld MB\n",
                    c.name, QFileInfo(path).size() / 1e6, statusName(status), channels, records,
                    timer.nsecsElapsed() / 1e9, cpuSeconds() - cpuStart, peakMiB());
        // Shows each result before the next case starts, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    QFile::remove(path);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "hostile")
        return hostile(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath());
    const qint64 rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    const QString path = folder + "/bench_csv.csv";
    const QString again = folder + "/bench_csv_again.csv";

    ChannelTable &table = channelTable();
    // Starts at 4 for the time stamp that leads a raw record. With 6 integers, 5 floats and 5
    // doubles this comes to 4 + 24 + 20 + 40 = 88 bytes.
    int recordBytes = 4;
    for (int c = 0; c < 16; ++c) {
        SampleChannel channel;
        channel.type = c < 6 ? TYPE_UINT32 : c < 11 ? TYPE_FLOAT : TYPE_DOUBLE;
        channel.expression = QStringLiteral("signal[%1].value").arg(c);
        channel.size = valueTypeByteCount(channel.type);
        recordBytes += channel.size;
        table.channels << channel;
    }
    table.recordSize = recordBytes;
    table.beginCapture();
    // A fixed seed gives the same values in every run, so file sizes and times can be compared
    // between runs.
    QRandomGenerator random(2024);
    std::vector<unsigned char> body(static_cast<size_t>(recordBytes));
    for (qint64 r = 0; r < rows; ++r) {
        // The values are packed in channel order from the start of the body, without a stamp,
        // since appendRecord takes the time as an argument of its own. They fill 84 of the 88
        // bytes. The widths copied here must match the channel sizes set above.
        unsigned char *p = body.data();
        for (int c = 0; c < 16; ++c) {
            if (c < 6) {
                const quint32 v = random.generate();
                std::memcpy(p, &v, 4);
                p += 4;
            } else if (c < 11) {
                const float v = float(random.bounded(2000.0) - 1000.0);
                std::memcpy(p, &v, 4);
                p += 4;
            } else {
                const double v = random.bounded(20000.0) - 10000.0;
                std::memcpy(p, &v, 8);
                p += 8;
            }
        }
        table.store.appendRecord(qint64(r) * 1000, body.data());
    }

    // The samples are already resident here, so the export's peak is the held capture plus
    // whatever the writer adds.
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    double cpuStart = cpuSeconds();
    QSaveFile out(path);
    const CsvWriter::Outcome outcome = CsvWriter::exportCapture(
        out, table.channels, table.store, true, CsvWriter::ByteOrderMark::Write);
    // Times and peak are taken before copySeconds runs, so cp does not disturb them.
    const double exportSeconds = timer.nsecsElapsed() / 1e9;
    const double exportCpu = cpuSeconds() - cpuStart;
    const long long exportPeak = peakMiB();
    if (outcome.status != CsvWriter::Outcome::Ok) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(outcome.reason));
        return 1;
    }
    const double megabytes = QFileInfo(path).size() / 1e6;
    std::printf("export: %.2f s, %.0f MB/s, cp %.2f s, peak %lld MB\n", exportSeconds,
                megabytes / exportSeconds, copySeconds(path), exportPeak);

    // Read before the store is cleared. Emptying the table keeps the original samples from
    // counting towards the import's peak, as the reader fills a store of its own.
    const double heldMiB = table.store.memoryBytes() / 1048576.0;
    table.store.clear();
    table.channels.clear();
    resetPeak();
    timer.restart();
    cpuStart = cpuSeconds();
    // Has to live until the second export, which takes both channels and samples from it.
    CsvReader reader;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || reader.read(&in) != CsvReader::Status::Ok) {
        std::fprintf(stderr, "import failed\n");
        return 1;
    }
    const double importSeconds = timer.nsecsElapsed() / 1e9;
    const double importCpu = cpuSeconds() - cpuStart;
    const long long importPeak = peakMiB();
    std::printf("import: %.2f s, %.0f MB/s, cp %.2f s, peak %lld MB\n", importSeconds,
                megabytes / importSeconds, copySeconds(path), importPeak);

    std::printf("cpu: export %.2f s (%.0f MB/s), import %.2f s (%.0f MB/s)\n", exportCpu,
                megabytes / exportCpu, importCpu, megabytes / importCpu);
    QSaveFile second(again);
    // Uses the same options as the first export, so a differing byte comes from the round trip
    // through the reader and not from the settings.
    CsvWriter::exportCapture(second, reader.channels(), reader.store(), true,
                             CsvWriter::ByteOrderMark::Write);
    const bool same = sameFiles(path, again);
    std::printf("file: %.0f MB, %lld rows x 16 channels, samples held %.0f MiB, exported again "
                "%s\n",
                megabytes, rows, heldMiB, same ? "byte-identical" : "DIFFERENT");
    QFile::remove(path);
    QFile::remove(again);
    // The exit code carries the comparison, so a script can tell a lossy round trip without
    // reading the output.
    return same ? 0 : 1;
}
