#pragma once

#include "rpcerror.h"
#include "rpcexpressionresolver.h"

#include <QList>
#include <QString>
#include <QStringList>

class QStandardItemModel;
struct ProbeFunctions;

// The program a script drives: the same objects the window's buttons use in the window, or the
// serve command's own headless. Called on the thread those objects live on (the GUI thread in
// the window), one call at a time; a call never opens a box or waits for the user: a failure is
// returned (and shown where the program shows such things).
class RpcTarget
{
public:
    virtual ~RpcTarget();

    // The variable tree of the symbol file loaded last.
    virtual const QStandardItemModel &variableTree() const = 0;
    // The symbol file loaded last; empty before the first load.
    virtual QString symbolFile() const = 0;
    // Loads path; on success the tree holds its variables and variables their count. A load
    // that fails keeps the previous tree.
    virtual bool loadSymbolFile(const QString &path, int &variables, RpcError &error) = 0;

    virtual bool samplingActive() const = 0;
    // Opens the probe and samples the entries' variables; the channel table then holds the
    // sampled channels, and dropped names those the probe had no room for.
    virtual bool startSampling(const QList<RpcExpressionResolver::Entry> &entries,
                               QStringList &dropped, RpcError &error) = 0;
    // Stops sampling (waiting for the sampling thread) and closes the probe.
    virtual void stopSampling() = 0;
    // Resets the target without halting it; false when no target is connected.
    virtual bool resetTarget() = 0;
    // The probe's functions while a value can be written to the target; null otherwise.
    virtual const ProbeFunctions *writableProbe() const = 0;
    // The run state as the status strip says it ("Unconnected", "Running", ...).
    virtual QString linkState() const = 0;
    // Time-stamp gaps of the current or last capture.
    virtual quint64 gapCount() const = 0;

    // Tells the user what a script's call did or why it failed; headless, nothing.
    virtual void report(const QString &text);
};
