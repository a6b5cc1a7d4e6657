#pragma once

#include "rpc/rpctarget.h"

#include <QObject>

#include <memory>

class MainWindow;
class QAction;
class QLabel;
class QStandardItemModel;
class RpcMethods;
class RpcRunState;
class RpcServer;

// The window's script control: the menu entry "设置" → "脚本控制（JSON-RPC）" and the setting
// "config/RpcServer" (off unless "1") that turn the JSON-RPC server on and off, and the server's
// target in the window: a script's load, start, stop and reset go through the window's own
// handlers, so the window shows what the script does. Boxes those handlers would open are taken
// as the call's failure and shown in the status line instead; nothing waits for a click.
class RpcWindowControl : public QObject, public RpcTarget
{
    Q_OBJECT

public:
    // Settings key of the server's state at start-up.
    static const char SettingKey[];

    // Adds the menu entry to window and starts the server when the setting says so.
    explicit RpcWindowControl(MainWindow *window);
    ~RpcWindowControl() override;

    // Turns the server on (on the default socket) or off; the status line says the outcome.
    bool setServing(bool on);
    bool serving() const;
    QString socketPath() const;
    QAction *action() const { return m_action; }

    const QStandardItemModel &variableTree() const override;
    QString symbolFile() const override;
    bool loadSymbolFile(const QString &path, int &variables, RpcError &error) override;
    bool samplingActive() const override;
    bool startSampling(const QList<RpcExpressionResolver::Entry> &entries, QStringList &dropped,
                       RpcError &error) override;
    void stopSampling() override;
    bool resetTarget() override;
    const ProbeFunctions *writableProbe() const override;
    QString linkState() const override;
    quint64 gapCount() const override;
    void report(const QString &text) override;

private:
    // Runs action with the window's warning boxes collected in warnings instead of shown.
    void withoutBoxes(const std::function<void()> &action, QStringList &warnings);
    void onActionToggled(bool on);

    MainWindow *m_window;
    QStandardItemModel *m_model;
    QLabel *m_status;
    QAction *m_action;
    std::unique_ptr<RpcRunState> m_state;
    std::unique_ptr<RpcMethods> m_methods;
    std::unique_ptr<RpcServer> m_server;
};
