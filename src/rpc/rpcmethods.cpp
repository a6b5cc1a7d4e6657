/*
 * Runs the calls that act on the program, one after another, on the thread this object lives in. A
 * submitted call is queued to that thread, run by method name against the target, and answered
 * through its callback with a result or an error. After each call, and on a timer, the target's
 * state is published to the shared run state. Each method checks its parameters first and then
 * whether the program is in a fit state, so a refused call has changed nothing.
 */
#include "rpcmethods.h"

#include "display/csvwriter.h"
#include "log.h"
#include "rpcexpressionresolver.h"
#include "rpcparams.h"
#include "rpcrunstate.h"
#include "rpctarget.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/valuewriter.h"
#include "symbols/variableresolver.h"
#include "symbols/variabletreebuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTimer>

// Before C++17 a static constexpr member needs a definition outside the class once it is bound to
// a reference.
constexpr int RpcMethods::StatePollMs;
constexpr int RpcMethods::MaxExpressions;

namespace {

using Tree = VariableTreeBuilder;

// Asks for no parameter at all, so finish() alone decides whether what the client sent is
// acceptable.
bool noParams(const QJsonObject &params, RpcError &error)
{
    RpcParams p(params);
    if (p.finish())
        return true;
    error = p.error();
    return false;
}

// Describes one row and, by calling itself, the whole subtree below it, so the JSON nests as
// deeply as the tree does.
QJsonObject treeRow(const QStandardItemModel &model, const QModelIndex &name)
{
    auto cell = [&](int column) { return name.siblingAtColumn(column).data().toString(); };
    QJsonObject row;
    row.insert(QStringLiteral("name"), cell(Tree::NameColumn));
    row.insert(QStringLiteral("expression"), name.data(Tree::ExpressionRole).toString());
    row.insert(QStringLiteral("type"), cell(Tree::TypeColumn));
    row.insert(QStringLiteral("size"), sizeFromText(cell(Tree::SizeColumn)));
    const QString address = cell(Tree::AddressColumn);
    bool ok = false;
    // Used for its ok flag: text that is no hexadecimal number of 32 bits, such as an empty cell,
    // gives a null address instead of a misleading 0. "0x20000010" passes, as base 16 accepts the
    // prefix.
    address.toUInt(&ok, 16);
    row.insert(QStringLiteral("address"),
               ok ? QJsonValue(double(addressFromText(address))) : QJsonValue());
    const QStandardItem *item = model.itemFromIndex(name);
    // A row counts as sampleable when its item has a check box.
    row.insert(QStringLiteral("sampleable"), item && item->isCheckable());
    if (model.rowCount(name) > 0) {
        QJsonArray children;
        for (int r = 0; r < model.rowCount(name); ++r)
            children.append(treeRow(model, model.index(r, Tree::NameColumn, name)));
        row.insert(QStringLiteral("children"), children);
    }
    return row;
}

} // namespace

RpcMethods::RpcMethods(RpcTarget &target, RpcRunState &state, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_state(state)
    , m_stateTimer(new QTimer(this))
{
    connect(m_stateTimer, &QTimer::timeout, this, &RpcMethods::publishState);
    m_stateTimer->start(StatePollMs);
    // Published at once, so that readers need not wait for the first timer tick to see the
    // target's state.
    publishState();
}

QStringList RpcMethods::names()
{
    // These must stay the same eight names that run() compares with; a method added to one needs
    // adding to the other.
    return {QStringLiteral("load"),  QStringLiteral("variables"), QStringLiteral("resolve"),
            QStringLiteral("start"), QStringLiteral("stop"),      QStringLiteral("write"),
            QStringLiteral("reset"), QStringLiteral("export")};
}

void RpcMethods::submit(Call call)
{
    // The queued connection makes this return at once, whichever thread calls it, and runs the
    // body later from this object's event loop. So m_queue and m_running are touched on that
    // thread alone and need no lock.
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)]() mutable {
            m_queue.push_back(std::move(call));
            runQueued();
        },
        Qt::QueuedConnection);
}

void RpcMethods::runQueued()
{
    // A call may process events while it waits (a load, a stop): calls that arrive meanwhile
    // wait here for their turn instead of running inside it.
    if (m_running)
        return;
    while (!m_queue.empty()) {
        // Taken out of the queue before it runs, because calls arriving during the run are pushed
        // onto the same queue. The loop picks those up afterwards.
        Call call = std::move(m_queue.front());
        m_queue.pop_front();
        // A call whose abandoned flag is set before its turn is skipped without running and
        // without an answer; once started, a call runs to its end.
        if (call.abandoned && call.abandoned->load())
            continue;
        m_running = true;
        RpcError error;
        const QJsonValue result = run(call.method, call.params, error);
        m_running = false;
        if (error.isError())
            m_target.report(QStringLiteral("脚本调用%1失败：%2").arg(call.method, error.message));
        // Published before the answer goes out: a client that reads the status right after its
        // start or stop was answered then sees the new state, not the one from the last tick.
        publishState();
        if (call.done)
            call.done(result, error);
    }
}

// The timer calls this too, so a capture that ends by itself, for example by a failed probe read,
// becomes visible without any call.
void RpcMethods::publishState()
{
    m_state.setRunning(m_target.samplingActive(), m_target.linkState());
    m_state.setGaps(m_target.gapCount());
    m_state.setSymbolFile(m_target.symbolFile());
}

// Failure is told by error alone; the value returned with it is an empty placeholder.
QJsonValue RpcMethods::run(const QString &method, const QJsonObject &params, RpcError &error)
{
    if (method == QLatin1String("load"))
        return load(params, error);
    if (method == QLatin1String("variables"))
        return variables(params, error);
    if (method == QLatin1String("resolve"))
        return resolve(params, error);
    if (method == QLatin1String("start"))
        return start(params, error);
    if (method == QLatin1String("stop"))
        return stop(params, error);
    if (method == QLatin1String("write"))
        return write(params, error);
    if (method == QLatin1String("reset"))
        return reset(params, error);
    if (method == QLatin1String("export"))
        return exportCapture(params, error);
    error = RpcError(RpcError::MethodNotFound, QStringLiteral("no method ") + method);
    return {};
}

bool RpcMethods::needSymbols(RpcError &error) const
{
    if (!m_target.symbolFile().isEmpty())
        return true;
    error = RpcError(RpcError::NoSymbols, QStringLiteral("no symbol file is loaded"));
    return false;
}

QJsonValue RpcMethods::load(const QJsonObject &params, RpcError &error)
{
    RpcParams p(params);
    QString file;
    p.text(QStringLiteral("file"), file);
    if (!p.finish()) {
        error = p.error();
        return {};
    }
    // Loading rebuilds the variable tree and touches the channel table, so it is refused while a
    // capture uses them.
    if (m_target.samplingActive()) {
        error = RpcError(RpcError::SamplingRuns,
                         QStringLiteral("stop sampling before loading a symbol file"));
        return {};
    }
    // A relative path is taken from the program's working directory, not the client's, and is made
    // absolute before it is loaded. A directory fails this check as well.
    const QFileInfo info(file);
    if (!info.isFile()) {
        error = RpcError(RpcError::FileError, QStringLiteral("%1: no such file").arg(file));
        return {};
    }
    int count = 0;
    if (!m_target.loadSymbolFile(info.absoluteFilePath(), count, error))
        return {};
    QJsonObject result;
    result.insert(QStringLiteral("file"), m_target.symbolFile());
    result.insert(QStringLiteral("variables"), count);
    return result;
}

QJsonValue RpcMethods::variables(const QJsonObject &params, RpcError &error)
{
    if (!noParams(params, error) || !needSymbols(error))
        return {};
    const QStandardItemModel &model = m_target.variableTree();
    QJsonArray files;
    // Top-level rows are source files and their children the variables, so the first two levels
    // are walked here and the rest by treeRow().
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex file = model.index(r, Tree::NameColumn);
        QJsonArray rows;
        for (int c = 0; c < model.rowCount(file); ++c)
            rows.append(treeRow(model, model.index(c, Tree::NameColumn, file)));
        QJsonObject entry;
        entry.insert(QStringLiteral("file"), file.data().toString());
        entry.insert(QStringLiteral("variables"), rows);
        files.append(entry);
    }
    QJsonObject result;
    result.insert(QStringLiteral("symbolFile"), m_target.symbolFile());
    result.insert(QStringLiteral("files"), files);
    return result;
}

QJsonValue RpcMethods::resolve(const QJsonObject &params, RpcError &error)
{
    RpcParams p(params);
    QString expression;
    p.text(QStringLiteral("expression"), expression);
    if (!p.finish()) {
        error = p.error();
        return {};
    }
    if (!needSymbols(error))
        return {};
    RpcExpressionResolver::Entry entry;
    if (!RpcExpressionResolver(m_target.variableTree()).resolve(expression, entry, error))
        return {};
    return RpcExpressionResolver::describe(entry);
}

QJsonValue RpcMethods::start(const QJsonObject &params, RpcError &error)
{
    RpcParams p(params);
    QStringList expressions;
    p.texts(QStringLiteral("expressions"), expressions, MaxExpressions);
    if (!p.finish()) {
        error = p.error();
        return {};
    }
    // An empty list can get through the parameter check, but there would be nothing to sample.
    if (expressions.isEmpty()) {
        error = RpcError(RpcError::InvalidParams, QStringLiteral("expressions is empty"));
        return {};
    }
    if (!needSymbols(error))
        return {};
    if (m_target.samplingActive()) {
        error = RpcError(RpcError::SamplingRuns, QStringLiteral("sampling runs already"));
        return {};
    }
    // All expressions are resolved before the probe is opened, so one bad expression refuses the
    // call without touching the target.
    QList<RpcExpressionResolver::Entry> entries;
    if (!RpcExpressionResolver(m_target.variableTree()).resolveAll(expressions, entries, error))
        return {};
    QStringList dropped;
    if (!m_target.startSampling(entries, dropped, error))
        return {};
    // Listed from the table as it stands after the start, not from the request, since some
    // channels may have been dropped. The index given here is the one write() accepts as its
    // channel.
    const ChannelTable &table = channelTable();
    QJsonArray channels;
    for (int i = 0; i < table.channels.size(); ++i) {
        const SampleChannel &c = table.channels.at(i);
        QJsonObject channel;
        channel.insert(QStringLiteral("index"), i);
        channel.insert(QStringLiteral("expression"), c.expression);
        channel.insert(QStringLiteral("type"), c.typeName);
        channel.insert(QStringLiteral("size"), c.size);
        channel.insert(QStringLiteral("address"), double(c.address));
        channels.append(channel);
    }
    QJsonObject result;
    result.insert(QStringLiteral("channels"), channels);
    result.insert(QStringLiteral("dropped"), QJsonArray::fromStringList(dropped));
    return result;
}

QJsonValue RpcMethods::stop(const QJsonObject &params, RpcError &error)
{
    if (!noParams(params, error))
        return {};
    // Read before stopping, which clears it. Stopping when nothing runs is no error: the answer
    // says stopped is false and still gives the counts.
    const bool wasRunning = m_target.samplingActive();
    if (wasRunning)
        m_target.stopSampling();
    QJsonObject result;
    result.insert(QStringLiteral("stopped"), wasRunning);
    result.insert(QStringLiteral("records"), double(channelTable().store.recordCount()));
    result.insert(QStringLiteral("gaps"), double(m_target.gapCount()));
    return result;
}

QJsonValue RpcMethods::write(const QJsonObject &params, RpcError &error)
{
    RpcParams p(params);
    // Stays -1 when the client names the channel by expression; the search below then fills it in.
    int index = -1;
    QString expression;
    QString text;
    p.channel(QStringLiteral("channel"), index, expression);
    p.valueText(QStringLiteral("value"), text);
    if (!p.finish()) {
        error = p.error();
        return {};
    }
    // As in the window: only a sampled variable's value can be written, while its probe is
    // connected.
    const ProbeFunctions *functions = m_target.writableProbe();
    // The probe's functions may be null, so this check has to come before they are dereferenced
    // for the write.
    if (!m_target.samplingActive() || !ValueWriter::connected(functions)) {
        error = RpcError(RpcError::NotSampling,
                         QStringLiteral("values are written while sampling runs"));
        return {};
    }
    const ChannelTable &table = channelTable();
    // The smaller of the two counts bounds the index: with 3 channels in the store and 5 in the
    // table, 0 to 2 are accepted.
    const int count = qMin(table.store.channelCount(), int(table.channels.size()));
    if (index < 0) {
        // Both sides are normalized, so the client's spelling need not match the stored one
        // exactly. The first match ends the loop.
        const QString key = VariableResolver::normalized(expression);
        for (int i = 0; i < count && index < 0; ++i) {
            if (VariableResolver::normalized(table.channels.at(i).expression) == key)
                index = i;
        }
    }
    // Catches an expression that matched nothing, where index is still -1, as well as a number
    // past the end.
    if (index < 0 || index >= count) {
        error = RpcError(RpcError::NoSuchChannel,
                         QStringLiteral("%1 is not sampled: only sampled variables are written")
                             .arg(expression.isEmpty() ? QString::number(index) : expression));
        return {};
    }
    const SampleChannel &channel = table.channels.at(index);
    const QString name = channel.expression.isEmpty() ? channel.name : channel.expression;
    const ValueWriter::Outcome outcome =
        ValueWriter::writeText(*functions, name, channel.address, channel.type, text);
    // Reported before the result is examined, so the user sees refused and failed writes as well
    // as successful ones.
    m_target.report(outcome.statusText);
    if (outcome.result == ValueWriter::Refused) {
        // The message comes from the value and the channel's type; the full status text goes along
        // as the reason.
        QJsonObject data;
        data.insert(QStringLiteral("reason"), outcome.statusText);
        error = RpcError(RpcError::WriteRefused,
                         ValueWriter::refusalText(outcome.value, channel.type), data);
        return {};
    }
    if (outcome.result == ValueWriter::WriteFailed) {
        QJsonObject data;
        data.insert(QStringLiteral("code"), outcome.code);
        error = RpcError(RpcError::WriteFailed,
                         QStringLiteral("the probe reported the write of %1 as failed").arg(name),
                         data);
        return {};
    }
    QJsonObject result;
    result.insert(QStringLiteral("channel"), index);
    result.insert(QStringLiteral("expression"), channel.expression);
    // The text as the client sent it, without outer blanks; it is not read back from the target.
    result.insert(QStringLiteral("value"), text.trimmed());
    return result;
}

QJsonValue RpcMethods::reset(const QJsonObject &params, RpcError &error)
{
    if (!noParams(params, error))
        return {};
    // The target itself decides whether it can be reset; the headless one refuses without a
    // running capture.
    if (!m_target.resetTarget()) {
        error = RpcError(RpcError::NotSampling,
                         QStringLiteral("the target is reset while sampling runs"));
        return {};
    }
    return QJsonObject();
}

QJsonValue RpcMethods::exportCapture(const QJsonObject &params, RpcError &error)
{
    RpcParams p(params);
    QString file;
    bool hex = false;
    p.text(QStringLiteral("file"), file);
    p.boolean(QStringLiteral("hex"), hex, false);
    if (!p.finish()) {
        error = p.error();
        return {};
    }
    // The store still grows while sampling runs; stopped, the rows written and the count in the
    // answer agree.
    if (m_target.samplingActive()) {
        error = RpcError(RpcError::SamplingRuns,
                         QStringLiteral("stop sampling before exporting the capture"));
        return {};
    }
    const ChannelTable &table = channelTable();
    // Tests for channels, not records: a capture that has channels but holds no record yet passes
    // and is answered with 0 rows.
    if (table.channels.isEmpty()) {
        error = RpcError(RpcError::NoSamples, QStringLiteral("there is no capture to export"));
        return {};
    }
    const QString path = QFileInfo(file).absoluteFilePath();
    // QSaveFile writes to a temporary file and puts it in place of the target on commit, so an
    // export that breaks off does not leave a half-written file under that name.
    QSaveFile out(path);
    const CsvWriter::Outcome outcome = CsvWriter::exportCapture(
        out, table.channels, table.store, hex, CsvWriter::ByteOrderMark::Write);
    if (outcome.status != CsvWriter::Outcome::Ok) {
        error = RpcError(RpcError::FileError,
                         QStringLiteral("cannot write %1: %2")
                             .arg(QDir::toNativeSeparators(path), outcome.reason));
        return {};
    }
    m_target.report(QStringLiteral("数据已导出到%1。").arg(QDir::toNativeSeparators(path)));
    QJsonObject result;
    result.insert(QStringLiteral("file"), path);
    result.insert(QStringLiteral("rows"), double(table.store.recordCount()));
    return result;
}
