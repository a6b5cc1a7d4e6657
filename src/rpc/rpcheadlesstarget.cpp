/*
 * Loads symbol files and runs captures without a window, by driving a symbol loader, a probe link
 * and a sampling session. A load fills the variable tree from which expressions are resolved; a
 * start opens the link, starts the capture, applies the memory budget and then lets the sampling
 * thread run. A capture ends by a call, by a failed read or at the budget, and m_active records
 * whether one is running. The channel table is shared with the session and with other code through
 * channelTable().
 */
#include "rpcheadlesstarget.h"

#include "log.h"
#include "sampling/capturebudget.h"
#include "sampling/channeltable.h"
#include "sampling/hssthread.h"
#include "sampling/samplingsession.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"

#include <QJsonObject>
#include <QMetaEnum>

RpcHeadlessTarget::RpcHeadlessTarget(const ProbeStartSettings &settings, bool keepFirmware,
                                     const QString &debugger, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keepFirmware(keepFirmware)
    , m_loader(new SymbolLoader)
    , m_session(new SamplingSession(channelTable(), m_link))
{
    m_loader->setDebuggerProgram(debugger);
}

RpcHeadlessTarget::~RpcHeadlessTarget()
{
    // Done in the body, while the session and the link still exist as members.
    if (m_active)
        stopSampling();
}

bool RpcHeadlessTarget::loadSymbolFile(const QString &path, int &variables, RpcError &error)
{
    const SymbolLoader::Outcome outcome = m_loader->readSymbolFile(path);
    // A failed load returns before the tree, m_symbolFile and the settings are touched, so they
    // keep describing the earlier file.
    if (outcome != SymbolLoader::Outcome::Ok) {
        QString reason = m_loader->failureReason();
        if (outcome == SymbolLoader::Outcome::NoDebugInformation)
            reason = QStringLiteral("the file holds no debug information; build it with -g");
        QJsonObject data;
        data.insert(QStringLiteral("outcome"),
                    QString::fromLatin1(
                        QMetaEnum::fromType<SymbolLoader::Outcome>().valueToKey(int(outcome))));
        error = RpcError(RpcError::LoadFailed,
                         QStringLiteral("cannot load %1: %2").arg(path, reason), data);
        return false;
    }
    // The table's value items are cleared before the rebuild replaces the rows of the tree.
    channelTable().clearValueItems();
    VariableTreeBuilder::rebuildVariableTree(&m_model, m_loader->sourceFiles());
    m_symbolFile = path;
    if (!m_keepFirmware)
        m_settings.symbolFile = path;
    variables = m_loader->variableCount();
    return true;
}

bool RpcHeadlessTarget::startSampling(const QList<RpcExpressionResolver::Entry> &entries,
                                      QStringList &dropped, RpcError &error)
{
    QVector<SampleChannel> channels;
    for (const RpcExpressionResolver::Entry &entry : entries)
        channels << entry.channel;
    const ProbeOutcome opened = m_link.open(m_settings);
    // Starts out as the result of opening, so a failed open skips startCapture and shares the
    // error path below with a failed start.
    ProbeOutcome started = opened;
    if (opened.ok())
        started = m_session->startCapture(m_settings, channels);
    if (!started.ok()) {
        QJsonObject data;
        data.insert(QStringLiteral("title"), started.title);
        data.insert(QStringLiteral("text"), QString(started.text).remove(QLatin1Char('\r')));
        data.insert(QStringLiteral("code"), started.code);
        error = RpcError(RpcError::ProbeFailed,
                         started.title + QStringLiteral(": ") +
                             QString(started.text).remove(QLatin1Char('\r')).trimmed(),
                         data);
        return false;
    }
    CaptureBudget::apply(channelTable().store, m_budgetMB, m_rolling);
    // Both signals are connected between creating and starting the thread, so that a read failing
    // right at the start is not missed.
    CHSSThread *thread = m_session->createThread();
    connect(thread, &CHSSThread::hss_thread_break, this, &RpcHeadlessTarget::onReadFailed);
    connect(thread, &CHSSThread::hss_budget_reached, this, &RpcHeadlessTarget::onBudgetReached);
    m_session->startThread();
    m_active = true;
    dropped = started.droppedNames;
    return true;
}

void RpcHeadlessTarget::onReadFailed()
{
    // A stop may have come between the signal and this slot; the capture has then been ended
    // already.
    if (!m_active)
        return;
    m_active = false;
    m_session->breakSampling();
    writeLog(QStringLiteral("Sampling ended by a failed probe read\r\n"));
}

void RpcHeadlessTarget::setMemoryBudget(double megabytes, bool rolling)
{
    m_budgetMB = megabytes;
    m_rolling = rolling;
}

void RpcHeadlessTarget::onBudgetReached()
{
    if (!m_active)
        return; // stopped by a call meanwhile
    // Cleared before the session is ended, so a second signal arriving meanwhile returns at the
    // check above.
    m_active = false;
    m_session->breakSampling();
    const CaptureStore &store = channelTable().store;
    writeLog(QStringLiteral("Sampling ended at the memory budget of %1 MB; the capture holds %2 "
                            "records\r\n")
                 .arg(store.memoryBudget() / CaptureBudget::BytesPerMB)
                 .arg(store.recordCount()));
}

void RpcHeadlessTarget::stopSampling()
{
    // Cleared first: a failure or budget signal handled while the session stops then finds nothing
    // left to end.
    m_active = false;
    m_session->stopSampling();
}

bool RpcHeadlessTarget::resetTarget()
{
    return m_active && m_session->resetTarget();
}

const ProbeFunctions *RpcHeadlessTarget::writableProbe() const
{
    // Null without a running capture or with the link closed, so a caller must check before using
    // it.
    return m_active && m_link.isOpen() ? m_link.functions() : nullptr;
}

QString RpcHeadlessTarget::linkState() const
{
    return m_session->targetStatus(m_active).text;
}

quint64 RpcHeadlessTarget::gapCount() const
{
    return m_session->gapCount();
}
