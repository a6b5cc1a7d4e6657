#pragma once

#include "rpctarget.h"
#include "sampling/probelink.h"
#include "symbols/selectiveeditablemodel.h"

#include <QObject>
#include <QStandardItemModel>

#include <memory>

class SamplingSession;
class SymbolLoader;

// The program without a window, for tenlarix-cli serve: a symbol loader and its variable tree,
// the probe link and the sampling session, driven as the capture command drives them.
class RpcHeadlessTarget : public QObject, public RpcTarget
{
    Q_OBJECT

public:
    // settings: the link to open at each start; its symbol file is replaced by the one loaded
    // unless keepFirmware (a firmware given apart from the symbol file).
    RpcHeadlessTarget(const ProbeStartSettings &settings, bool keepFirmware,
                      const QString &debugger, QObject *parent = nullptr);
    ~RpcHeadlessTarget() override;

    // The memory budget of the captures to come: megabytes (0: none) and whether to drop the
    // oldest records at it instead of stopping.
    void setMemoryBudget(double megabytes, bool rolling);

    const QStandardItemModel &variableTree() const override { return m_model; }
    QString symbolFile() const override { return m_symbolFile; }
    bool loadSymbolFile(const QString &path, int &variables, RpcError &error) override;
    bool samplingActive() const override { return m_active; }
    bool startSampling(const QList<RpcExpressionResolver::Entry> &entries, QStringList &dropped,
                       RpcError &error) override;
    void stopSampling() override;
    bool resetTarget() override;
    const ProbeFunctions *writableProbe() const override;
    QString linkState() const override;
    quint64 gapCount() const override;

private:
    void onReadFailed();
    void onBudgetReached();

    ProbeStartSettings m_settings;
    bool m_keepFirmware;
    std::unique_ptr<SymbolLoader> m_loader;
    SelectiveEditableModel m_model;
    QString m_symbolFile;
    ProbeLink m_link;
    std::unique_ptr<SamplingSession> m_session;
    bool m_active = false;
    double m_budgetMB = 0;
    bool m_rolling = false;
};
