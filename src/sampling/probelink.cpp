/*
 * Brings a probe link from nothing to running high-speed sampling and reports each failure as a
 * ProbeOutcome with title, code and text. open() loads the library and opens the probe; start()
 * then configures it, connects to the target, checks its limits, registers the channels as memory
 * blocks and starts sampling. The channel table is both input and output: start() writes the
 * record size, period and stamp unit into it and cuts it to the channels the probe accepted. Once
 * start() has a library, its failure paths close the link before returning, so a new attempt
 * begins with open().
 */
#include "probelink.h"

#include "symbols/variabletreebuilder.h"

#include "channeltable.h"
#include "log.h"
#include "platform.h"
#include "probeerrors.h"
#include "stampclock.h"

#include <QStandardItem>

namespace {

// Building the outcome empties the shared list of library reasons. Callers that close the link do
// so first, so that reasons reported during closing still reach this text.
ProbeOutcome failure(ProbeOutcome::Result result, int code, const QString &title,
                     const QString &text)
{
    ProbeOutcome outcome;
    outcome.result = result;
    outcome.code = code;
    outcome.title = title;
    // What the library told through its error callback says why; the code alone rarely does.
    outcome.text = ProbeErrors::appendTo(text);
    return outcome;
}

} // namespace

// The pointer refers to the table inside m_library. Its members become null when that library is
// unloaded, so it should be fetched again after a new load and not kept.
const ProbeFunctions *ProbeLink::functions() const
{
    return m_library.isLoaded() ? &m_library.functions() : nullptr;
}

// An unlisted code gives an empty text; the message built in start() then shows the number alone.
QString ProbeLink::hssStartErrorText(int code)
{
    switch (code) {
    case -1:
        return QStringLiteral("Unspecified errord");
    case -2:
        return QStringLiteral("Failed to allocate memory on the debug probe side");
    case -3:
        return QStringLiteral("Too many memory blocks / variables specified");
    case -4:
        return QStringLiteral("Target hardware does not support HSS");
    default:
        return QString();
    }
}

// Any other type, the empty one included, is shown as "JLINK"; this matches ProbeLibrary, which
// takes an empty type as "jlink".
QString ProbeLink::linkName(const QString &linkType)
{
    if (linkType == ProbeLibrary::LinkTypeQemu)
        return QStringLiteral("QEMU");
    if (linkType == ProbeLibrary::LinkTypeGdb)
        return QStringLiteral("GDB");
    return QStringLiteral("JLINK");
}

// An explicit library path wins over the search by link type. m_open turns true only after the
// library's open call returned null, which stands for success; a returned text is the reason for
// the failure and goes into the outcome.
ProbeOutcome ProbeLink::open(const ProbeStartSettings &settings)
{
    writeLog(QStringLiteral("---------------JLINKARM_OpenEx---------------\r\n"));
    const QString name = linkName(settings.linkType);
    const QString checkLink = QStringLiteral("请检查%1连接是否正常").arg(name);
    const bool loaded = settings.libraryPath.isEmpty()
        ? m_library.loadForLinkType(settings.linkType)
        : m_library.load(settings.libraryPath);
    if (!loaded) {
        return failure(ProbeOutcome::OpenFailed, 0, name + QStringLiteral(" Open Error"),
                       m_library.errorString() + QStringLiteral("\r\n") + checkLink);
    }
    ProbeErrors::take(); // reasons of an earlier link are not this one's
    const char *error = m_library.functions().JLINKARM_OpenEx(nullptr, &ProbeErrors::collect);
    if (error) {
        return failure(ProbeOutcome::OpenFailed, 0, name + QStringLiteral(" Open Error"),
                       fromLocal8BitText(error) + QStringLiteral("\r\n") + checkLink);
    }
    m_open = true;
    return ProbeOutcome();
}

// Needs a successful open() before it. The order matters: device, firmware and server commands,
// interface and speed come before the connect, and the capabilities must be known before blocks
// are registered. On success the outcome tells how many channels are sampled and names those left
// out.
ProbeOutcome ProbeLink::start(const ProbeStartSettings &settings, ChannelTable &table)
{
    const QString name = linkName(settings.linkType);
    const ProbeFunctions *f = functions();
    if (!f) {
        return failure(ProbeOutcome::OpenFailed, 0, name + QStringLiteral(" Open Error"),
                       QStringLiteral("No probe library loaded"));
    }

    // A refused command or interface does not end the start (the connect tells whether the
    // target answers), but it is logged so that a failed start can be traced.
    const auto command = [f](const QByteArray &text) {
        // No buffer is passed for the library's message, so the return code is all that can be
        // logged here.
        const int r = f->JLINKARM_ExecCommand(text.constData(), nullptr, 0);
        if (r < 0) {
            writeLog(QStringLiteral("JLINKARM_ExecCommand \"") + fromLocal8BitText(text) +
                     QString::asprintf("\" failed. ret=%d\r\n", r));
        }
    };
    command(toLocal8BitText(QStringLiteral("device = ") + settings.core));
    if (settings.linkType == ProbeLibrary::LinkTypeQemu ||
        settings.linkType == ProbeLibrary::LinkTypeGdb) {
        // The virtual target runs the firmware whose symbols the user loaded; the GDB-server
        // link takes its RAM sections from it.
        command(toLocal8BitText(QStringLiteral("Firmware = ") + settings.symbolFile));
    }
    // The halting flag counts for the "gdb" link alone; for another link type a stored gdbHalt has
    // no effect.
    m_intrusive = settings.linkType == ProbeLibrary::LinkTypeGdb && settings.gdbHalt;
    if (settings.linkType == ProbeLibrary::LinkTypeGdb) {
        command(toLocal8BitText(QStringLiteral("GdbServer = ") + settings.gdbServer));
        command(settings.gdbHalt ? QByteArrayLiteral("GdbHalt = 1")
                                 : QByteArrayLiteral("GdbHalt = 0"));
        if (settings.gdbHalt)
            writeLog(QStringLiteral("GDB halting mode: the core is stopped for every sample "
                                    "(intrusive)\r\n"));
    }
    command(QByteArrayLiteral("HideDeviceSelection = 1"));
    // Interface 1 is SWD. Here any value but 0 is logged as a failure, while the commands above
    // report only negative ones.
    const int selected = f->JLINKARM_TIF_Select(1);
    if (selected != 0)
        writeLog(QString::asprintf("JLINKARM_TIF_Select(1) failed. ret=%d\r\n", selected));
    f->JLINKARM_SetSpeed(static_cast<uint32_t>(settings.linkSpeed));
    // The speed is read back from the library, so the log shows what it reports and not merely
    // what was asked for.
    writeLog(QString::asprintf("speed = %d kHz\r\n", int(f->JLINKARM_GetSpeed())));

    const int connected = f->JLINKARM_Connect();
    if (connected < 0) {
        writeLog(QString::asprintf("Could not connect to target. ret=%d\r\n", connected));
        // Closing comes before the outcome is built: failure() then also picks up what the library
        // reports while closing, and the link does not stay open after a failed start.
        close();
        const QString check = settings.linkType == ProbeLibrary::LinkTypeGdb
            ? QStringLiteral("请检查GDB服务器%1是否可用").arg(settings.gdbServer)
            : QStringLiteral("请检查%1与芯片之间的连接").arg(name);
        return failure(ProbeOutcome::ConnectFailed, connected, name + QStringLiteral(" Link Error"),
                       QString::asprintf("Error code: %d", connected) + QStringLiteral("\r\n") +
                           check);
    }

    // Zeroed first, and the voltage is logged only when the call reports valid data. A reading of
    // 3300 mV is written as 3.300 V.
    ProbeHwStatus status = {};
    if (f->JLINKARM_GetHWStatus(&status) == 0) {
        writeLog(QString::asprintf("Target VTref = %1.3f V\r\n",
                                   double(float(status.targetVoltage)) / 1000.0));
    }
    // The version arrives multiplied by 10000: 101100 is written as V10.11.
    writeLog(QString::asprintf("HardwareVersion = V%1.2f\r\n",
                               double(float(f->JLINKARM_GetHardwareVersion())) / 10000.0));
    writeLog(QString::asprintf("IDR = 0x%08X\r\n", unsigned(f->JLINKARM_GetId())));

    const int halted = f->JLINKARM_IsHalted();
    if (halted < 0) {
        // An error is no run state: logged as what it is, and the core is left alone.
        writeLog(QString::asprintf("ARM core state unknown. ret=%d\r\n", halted));
    } else {
        writeLog(QString::asprintf("ARM core is %s\r\n", halted != 0 ? "halted" : "running"));
    }
    // Sampling is meant to watch a running program, so a core reported as halted is set going
    // before the start.
    if (halted == 1)
        f->JLINK_Go();

    // The zeroed structure lets the test for maxBlocks also catch a library that reports success
    // without filling anything in.
    ProbeHssCaps caps = {};
    const int capsResult = f->JLINK_HSS_GetCaps(&caps);
    if (capsResult < 0 || caps.maxBlocks == 0) {
        // Without the block limit no channel could be registered: sampling nothing would look
        // like a success.
        writeLog(QString::asprintf("JLINK_HSS_GetCaps Error. ret=%d, Max blocks: %d\r\n",
                                   capsResult, static_cast<int>(caps.maxBlocks)));
        close();
        return failure(ProbeOutcome::CapsFailed, capsResult,
                       name + QStringLiteral(" HSS Caps Error"),
                       QString::asprintf("Error code: %d\r\n", capsResult) +
                           QStringLiteral("无法读取%1的高速采样能力（最大采样块数为%2）")
                               .arg(name)
                               .arg(caps.maxBlocks));
    }
    writeLog(QString::asprintf("JLINK_HSS_CAPS Max blocks: %d, Max sampling frequency: %d kHz\r\n",
                               static_cast<int>(caps.maxBlocks),
                               static_cast<int>(caps.maxFrequency / 1000u)));

    // A probe that leaves the frequency word empty is taken to sample at 1 kHz, as every probe
    // does; a rate above what it reports would sample slower than asked, or not at all.
    const quint32 maxFrequency = caps.maxFrequency != 0 ? caps.maxFrequency : 1000u;
    // Zero and negative rates are refused first, so the conversion to unsigned cannot turn a
    // negative rate into a huge one. With a reported maximum of 1000 Hz, a rate of 1000 passes and
    // 2000 is refused.
    if (settings.samplingRate <= 0 || quint32(settings.samplingRate) > maxFrequency) {
        writeLog(QString::asprintf("JLINK HSS rate %d Hz is above the probe's maximum of %u Hz\r\n",
                                   settings.samplingRate, unsigned(maxFrequency)));
        close();
        return failure(ProbeOutcome::RateRefused, 0, name + QStringLiteral(" HSS Rate Error"),
                       rateRefusedText(settings.samplingRate, maxFrequency));
    }
    // A link that can tell which memory it reads names the variables out of its reach: a
    // failed start alone would not say which one.
    if (f->TLX_IsReadable) {
        // The whole table is checked before anything is refused, so the message lists every
        // variable out of reach at once. The sampling start is not called in that case; the code
        // -1 is set here and does not come from the library.
        QStringList outside;
        for (const SampleChannel &channel : table.channels) {
            if (!f->TLX_IsReadable(channel.address, static_cast<uint32_t>(channel.size)))
                outside << QStringLiteral("%1（0x%2，%3 字节）")
                               .arg(channel.name,
                                    QString::asprintf("%08X", unsigned(channel.address)))
                               .arg(channel.size);
        }
        if (!outside.isEmpty()) {
            writeLog(QStringLiteral("HSS start refused: outside the memory the link reads: ") +
                     outside.join(QStringLiteral(", ")) + QStringLiteral("\r\n"));
            close();
            return failure(
                ProbeOutcome::HssStartFailed, -1, name + QStringLiteral(" HSS Start Error"),
                QStringLiteral("以下变量的地址不在%1可读取的内存内，无法采集：\r\n").arg(name) +
                    outside.join(QStringLiteral("\r\n")));
        }
    }

    const int blockLimit = static_cast<qint32>(caps.maxBlocks);
    ProbeHssBlock blocks[MaxBlocks] = {};
    // Starts at 4 for the 32-bit time stamp that leads each record. Two channels of 4 and 2 bytes
    // give 4 + 4 + 2 = 10 bytes.
    qint32 recordSize = 4;
    int n = 0;
    // Three limits end the loop: the table, the probe's block count and the fixed array. Channels
    // are taken from the front, so block i belongs to channel i and n is the length of the
    // accepted part.
    for (int i = 0; i < table.channels.size() && i < blockLimit && i < MaxBlocks; ++i) {
        const SampleChannel &channel = table.channels.at(i);
        blocks[i].address = channel.address;
        blocks[i].byteCount = static_cast<uint32_t>(channel.size);
        blocks[i].flags = 0;
        blocks[i].reserved = 0;
        writeLog(QString::asprintf("JLINK HSS ADD: 0x%08X ", unsigned(channel.address)) +
                 channel.name + QString::asprintf(" %d\r\n", int(channel.size)));
        recordSize += channel.size;
        ++n;
    }
    // Counts the registered channels only, so it still fits after the surplus ones are removed
    // below. It is set before the start call and therefore also changes when that call fails.
    table.recordSize = recordSize;

    const quint32 periodUs = settings.periodUs();
    // The stamp unit function is optional and may answer 0 for unknown; both cases fall back to
    // the default unit.
    const quint32 told = f->TLX_HSS_GetStampUnit ? f->TLX_HSS_GetStampUnit() : 0;
    const quint32 unit = told != 0 ? told : StampClock::DefaultUnitUs;
    writeLog(QString::asprintf("JLINK HSS period %u us, time stamps in units of %u us\r\n",
                               unsigned(periodUs), unsigned(unit)));
    const int started = f->JLINK_HSS_Start(blocks, n, int(periodUs), 0);
    if (started < 0) {
        const QString text = hssStartErrorText(started);
        writeLog(QString::asprintf("JLINK HSS Start Error. ret=%d\r\n", started) + text);
        close();
        return failure(ProbeOutcome::HssStartFailed, started,
                       name + QStringLiteral(" HSS Start Error"),
                       QString::asprintf("Error code: %d\r\n", started) + text);
    }
    writeLog(QStringLiteral("JLINK_HSS_Start OK.\r\n"));
    // Period and stamp unit are stored only once the probe has accepted the start.
    table.periodUs = periodUs;
    table.stampUnitUs = unit;

    ProbeOutcome outcome;
    outcome.registeredChannels = n;
    // With 12 channels and a limit of 10 blocks, n is 10 and the last 2 channels are dropped.
    const int surplus = table.channels.size() - n;
    if (surplus > 0) {
        // Every channel in the table must receive a sample per record; those the probe could
        // not take are dropped, and their value cells no longer point at a channel.
        for (int i = n; i < table.channels.size(); ++i) {
            // Done before the resize, because the cell pointer and the name are read from the very
            // entries that it removes. A channel without a value cell only has its name noted.
            if (QStandardItem *item = table.channels.at(i).valueItem)
                item->setData(QVariant(), VariableTreeBuilder::ChannelRole);
            outcome.droppedNames << table.channels.at(i).name;
        }
        {
            // The exclusive lock keeps out readers that hold the layout mutex shared while the
            // list shrinks. It covers the resize alone and is released before the log is written.
            std::unique_lock<std::shared_mutex> lock(table.layoutMutex);
            table.channels.resize(n);
        }
        outcome.droppedChannels = surplus;
        writeLog(QString::asprintf("JLINK HSS: %d variables beyond the block limit are not "
                                   "sampled: ",
                                   surplus) +
                 outcome.droppedNames.join(QStringLiteral(", ")) + QStringLiteral("\r\n"));
    }
    return outcome;
}

// The maximum fills the first placeholder and the refused rate the second, the reverse of the
// parameter order.
QString ProbeLink::rateRefusedText(int rate, quint32 maxFrequency)
{
    return QStringLiteral(
               "探针最高采样率为%1点/秒，不支持%2点/秒\r\n请在采样设置中选择较低的采样率")
        .arg(maxFrequency)
        .arg(rate);
}

// The second number is taken from the list itself, so the count and the names below it agree: 10
// registered and two names read as 10 blocks accepted, 2 variables not sampled.
QString ProbeLink::droppedChannelsText(int registered, const QStringList &names)
{
    return QStringLiteral("探针只接受%1个采样块，以下%2个变量不被采集：\r\n")
               .arg(registered)
               .arg(names.size()) +
        names.join(QStringLiteral("\r\n"));
}

// Whether the library is told to close depends on a library being loaded, not on m_open. The
// library itself stays loaded, so the next open() with the same file reuses it.
void ProbeLink::close()
{
    if (const ProbeFunctions *f = functions())
        f->JLINKARM_Close();
    m_open = false;
}
