/*
 * Answers read-only queries about the capture as JSON objects. Each method first checks its
 * parameters, then takes the table's layout lock as a shared reader and copies what it needs out
 * of the store. newest() and samples() turn the caller's index or expression into a channel
 * through channelIndex() under that same lock. A failure is reported through the error argument
 * together with an empty object, so callers must test error and not the result.
 */
#include "rpccapturereader.h"

#include "display/valueformat.h"
#include "rpcparams.h"
#include "rpcrunstate.h"
#include "sampling/channeltable.h"
#include "sampling/samplerecord.h"
#include "symbols/variableresolver.h"

#include <QJsonArray>

#include <shared_mutex>
#include <vector>

constexpr qint64 RpcCaptureReader::MaxSamplesPerCall;

RpcCaptureReader::RpcCaptureReader(const ChannelTable &table, const RpcRunState &state)
    : m_table(table)
    , m_state(state)
{
}

double RpcCaptureReader::timestampMs(qint64 timeUs)
{
    // Dividing as double keeps the fraction: 1500 us becomes 1.5 ms.
    return double(timeUs) / 1000.0;
}

int RpcCaptureReader::channelIndex(int index, const QString &expression, RpcError &error) const
{
    const int count = m_table.store.channelCount();
    // A negative index means the caller named the channel by expression. Both sides are normalized
    // before comparing, and the first match wins when two channels share an expression.
    if (index < 0) {
        const QString key = VariableResolver::normalized(expression);
        for (int i = 0; i < count && i < m_table.channels.size(); ++i) {
            if (VariableResolver::normalized(m_table.channels.at(i).expression) == key)
                return i;
        }
        error = RpcError(RpcError::NoSuchChannel,
                         QStringLiteral("%1 is not a channel of the capture").arg(expression));
        return -1;
    }
    // The store and the channel list may differ in length, so an index must lie within both before
    // either is accessed.
    if (index >= count || index >= m_table.channels.size()) {
        error = RpcError(RpcError::NoSuchChannel,
                         QStringLiteral("the capture has no channel %1").arg(index));
        return -1;
    }
    return index;
}

QJsonObject RpcCaptureReader::status(const QJsonObject &params, RpcError &error) const
{
    RpcParams p(params);
    if (!p.finish()) {
        error = p.error();
        return {};
    }
    // The snapshot is taken before the layout lock, so the run state and the record count below
    // may belong to slightly different moments.
    const RpcRunState::Snapshot state = m_state.snapshot();
    QJsonObject result;
    result.insert(QStringLiteral("running"), state.running);
    result.insert(QStringLiteral("link"), state.link);
    result.insert(QStringLiteral("gaps"), double(state.gaps));
    result.insert(QStringLiteral("symbolFile"), state.symbolFile);
    std::shared_lock<std::shared_mutex> lock(m_table.layoutMutex);
    const qint64 records = m_table.store.recordCount();
    result.insert(QStringLiteral("records"), double(records));
    QJsonArray channels;
    const int count = qMin(m_table.store.channelCount(), int(m_table.channels.size()));
    for (int i = 0; i < count; ++i)
        channels.append(m_table.channels.at(i).expression);
    result.insert(QStringLiteral("channels"), channels);
    return result;
}

QJsonObject RpcCaptureReader::newest(const QJsonObject &params, RpcError &error) const
{
    RpcParams p(params);
    int index = -1;
    QString expression;
    p.channel(QStringLiteral("channel"), index, expression);
    if (!p.finish()) {
        error = p.error();
        return {};
    }
    // Held to the end of the method: the channel index found below is valid only as long as the
    // layout does not change.
    std::shared_lock<std::shared_mutex> lock(m_table.layoutMutex);
    const int channel = channelIndex(index, expression, error);
    if (channel < 0)
        return {};
    // Read once, so that value, index and time all describe the same record even if the store
    // grows meanwhile.
    const qint64 records = m_table.store.recordCount();
    if (records == 0) {
        error = RpcError(RpcError::NoSamples, QStringLiteral("the capture holds no sample yet"));
        return {};
    }
    const SampleRecord sample = m_table.store.sample(channel, records - 1);
    QJsonObject result;
    result.insert(QStringLiteral("channel"), channel);
    result.insert(QStringLiteral("expression"), m_table.channels.at(channel).expression);
    result.insert(QStringLiteral("index"), double(records - 1));
    result.insert(QStringLiteral("time"), timestampMs(m_table.store.timeUs(records - 1)));
    result.insert(QStringLiteral("value"), sampleToDouble(sample));
    // Exact also for 64-bit integers, which a JSON number may round.
    result.insert(QStringLiteral("text"), sampleText(sample, false));
    return result;
}

QJsonObject RpcCaptureReader::samples(const QJsonObject &params, RpcError &error) const
{
    RpcParams p(params);
    int index = -1;
    QString expression;
    qint64 first = 0;
    qint64 count = 1000;
    p.channel(QStringLiteral("channel"), index, expression);
    // The limit of 2^52 keeps "from" and "next" exact in the double that a JSON number becomes.
    p.integer(QStringLiteral("from"), first, 0, Q_INT64_C(1) << 52, false);
    p.integer(QStringLiteral("count"), count, 0, MaxSamplesPerCall, false);
    if (!p.finish()) {
        error = p.error();
        return {};
    }
    std::shared_lock<std::shared_mutex> lock(m_table.layoutMutex);
    const int channel = channelIndex(index, expression, error);
    if (channel < 0)
        return {};
    const CaptureStore &store = m_table.store;
    const qint64 records = store.recordCount();
    // Cuts the request to what exists. With 1200 records, from 1000 and count 1000, n is 200; a
    // start beyond the end gives a negative difference, which is raised to 0.
    const qint64 n = qBound<qint64>(0, qMin(count, records - first), count);
    // At least one element, so data() points to real storage even when nothing is copied.
    std::vector<qint64> stamps(size_t(qMax<qint64>(n, 1)));
    std::vector<double> numbers(size_t(qMax<qint64>(n, 1)));
    // The store may deliver fewer stamps than asked for. Values are then fetched for just that
    // many, which keeps times and values paired by position.
    const qint64 got = n > 0 ? store.copyTimesUs(first, n, stamps.data()) : 0;
    if (got > 0)
        store.copyValues(channel, first, got, numbers.data());
    QJsonArray times;
    QJsonArray values;
    for (qint64 i = 0; i < got; ++i) {
        times.append(timestampMs(stamps[size_t(i)]));
        values.append(numbers[size_t(i)]);
    }
    QJsonObject result;
    result.insert(QStringLiteral("channel"), channel);
    result.insert(QStringLiteral("expression"), m_table.channels.at(channel).expression);
    result.insert(QStringLiteral("from"), double(first));
    // Pass this as the following call's "from" to read on without gaps or repeats. With nothing
    // copied it equals "from", so a script can poll at the end of the capture.
    result.insert(QStringLiteral("next"), double(first + got));
    result.insert(QStringLiteral("records"), double(records));
    result.insert(QStringLiteral("times"), times);
    result.insert(QStringLiteral("values"), values);
    return result;
}
