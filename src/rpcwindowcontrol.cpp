/*
 * Lets scripts drive the main window through the handlers its own buttons use. It is the RpcTarget
 * that RpcMethods calls, and it owns the server together with the menu action that switches it on
 * and off. Loading and starting run under withoutBoxes(), which collects the window's warnings as
 * text for the error or the status line. Results are then read back from the window's state,
 * because the handlers return none.
 */
#include "rpcwindowcontrol.h"

#include "log.h"
#include "mainwindow.h"
#include "platform.h"
#include "rpc/rpcmethods.h"
#include "rpc/rpcrunstate.h"
#include "rpc/rpcserver.h"
#include "sampling/channeltable.h"
#include "sampling/probelink.h"
#include "sampling/samplingsession.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"

#include <QAction>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMetaEnum>
#include <QSettings>
#include <QStandardItemModel>
#include <QTreeView>

const char RpcWindowControl::SettingKey[] = "config/RpcServer";

namespace {

// Unticks every row below parent.
void untickAll(QStandardItemModel *model, const QModelIndex &parent)
{
    // Child rows hang below the name column's item, so the index of that column serves as the
    // parent for the next level.
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex index = model->index(r, VariableTreeBuilder::NameColumn, parent);
        QStandardItem *item = model->itemFromIndex(index);
        if (item && item->isCheckable() && item->checkState() != Qt::Unchecked)
            item->setCheckState(Qt::Unchecked);
        untickAll(model, index);
    }
}

} // namespace

// The window must already have its treeView with a QStandardItemModel set, since the model is used
// without a check later. The menu and the status label may be missing.
RpcWindowControl::RpcWindowControl(MainWindow *window)
    : QObject(window)
    , m_window(window)
    , m_model(qobject_cast<QStandardItemModel *>(
          window->findChild<QTreeView *>(QStringLiteral("treeView"))->model()))
    , m_status(window->findChild<QLabel *>(QStringLiteral("labelStatus")))
    , m_action(new QAction(QStringLiteral("脚本控制（JSON-RPC）"), this))
    , m_state(new RpcRunState)
{
    m_action->setObjectName(QStringLiteral("action_RpcServer"));
    m_action->setCheckable(true);
    m_action->setToolTip(QStringLiteral("允许脚本通过本机套接字控制本程序"));
    if (QMenu *menu = window->findChild<QMenu *>(QStringLiteral("menu1"))) {
        menu->addSeparator();
        menu->addAction(m_action);
    }
    // Made in this order because the server takes references to the methods and the state.
    m_methods = std::make_unique<RpcMethods>(*this, *m_state);
    m_server = std::make_unique<RpcServer>(*m_methods, channelTable(), *m_state);
    // A saved "1" starts the server directly and not through onActionToggled(), so restoring the
    // setting does not write it again.
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    if (settings.value(QLatin1String(SettingKey)).toString() == QLatin1String("1"))
        setServing(true);
    connect(m_action, &QAction::toggled, this, &RpcWindowControl::onActionToggled);
}

RpcWindowControl::~RpcWindowControl()
{
    // Stopped while the methods and the state that the server's thread refers to still exist.
    m_server->stop();
}

void RpcWindowControl::onActionToggled(bool on)
{
    setServing(on);
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    // Stores what was reached, not what was asked: if the server could not start, "0" is written
    // and the next launch does not try again. sync() comes before status(), so that a failed write
    // shows up in it.
    settings.setValue(QLatin1String(SettingKey), serving() ? QStringLiteral("1") : "0");
    settings.sync();
    m_window->reportSettingsWrite(settings.status() == QSettings::NoError);
}

// Does nothing but refresh the check mark when the server is already in the wanted state. The
// result says whether that state was reached.
bool RpcWindowControl::setServing(bool on)
{
    if (on && !m_server->isListening()) {
        QString error;
        if (!m_server->start(QString(), error)) {
            writeLog(QStringLiteral("RPC server not started: %1\r\n").arg(error));
            report(QStringLiteral("脚本控制无法开启：%1").arg(error));
        } else {
            report(QStringLiteral("脚本控制已开启：%1").arg(m_server->socketPath()));
        }
    } else if (!on && m_server->isListening()) {
        m_server->stop();
        report(QStringLiteral("脚本控制已关闭。"));
    }
    // After a failed start the tick has to go back. Without the blocker, setChecked() would emit
    // toggled and run onActionToggled() a second time.
    const QSignalBlocker blocker(m_action);
    m_action->setChecked(m_server->isListening());
    return m_server->isListening() == on;
}

bool RpcWindowControl::serving() const
{
    return m_server->isListening();
}

QString RpcWindowControl::socketPath() const
{
    return m_server->socketPath();
}

void RpcWindowControl::withoutBoxes(const std::function<void()> &action, QStringList &warnings)
{
    // The hook refers to the caller's warnings list, so the previous one must be back in place
    // before this returns; a later warning would otherwise write into a list that is gone.
    const auto previous = m_window->warningBoxHook;
    m_window->warningBoxHook = [&warnings](const QString &title, const QString &text) {
        warnings << title + QStringLiteral(": ") + QString(text).remove(QLatin1Char('\r'));
    };
    action();
    m_window->warningBoxHook = previous;
}

const QStandardItemModel &RpcWindowControl::variableTree() const
{
    return *m_model;
}

QString RpcWindowControl::symbolFile() const
{
    // A load that failed keeps the previous file and its tree; a cancelled one empties it.
    return m_model->rowCount() > 0 ? m_window->symbolFilePath : QString();
}

bool RpcWindowControl::loadSymbolFile(const QString &path, int &variables, RpcError &error)
{
    QStringList warnings;
    withoutBoxes([&] { m_window->loadSymbolFile(path); }, warnings);
    const SymbolLoader *loader = m_window->symbolLoader();
    // The loader's outcome decides, not the warnings. On a failure its enum key goes into data for
    // scripts to test, while the message prefers the text the window would have shown and falls
    // back on the loader's reason.
    if (loader->outcome() != SymbolLoader::Outcome::Ok) {
        QJsonObject data;
        data.insert(QStringLiteral("outcome"),
                    QString::fromLatin1(QMetaEnum::fromType<SymbolLoader::Outcome>().valueToKey(
                        int(loader->outcome()))));
        error =
            RpcError(RpcError::LoadFailed,
                     warnings.isEmpty()
                         ? QStringLiteral("cannot load %1: %2").arg(path, loader->failureReason())
                         : warnings.join(QLatin1Char(' ')),
                     data);
        return false;
    }
    variables = loader->variableCount();
    return true;
}

bool RpcWindowControl::samplingActive() const
{
    return m_window->samplingActive;
}

bool RpcWindowControl::startSampling(const QList<RpcExpressionResolver::Entry> &entries,
                                     QStringList &dropped, RpcError &error)
{
    // The rows are ticked as a user ticks them, then the start button's handler runs.
    untickAll(m_model, QModelIndex());
    // Rows are ticked only after all others were cleared, so a selection the user made before is
    // replaced, not added to.
    for (const RpcExpressionResolver::Entry &entry : entries) {
        if (QStandardItem *item = m_model->itemFromIndex(entry.row))
            item->setCheckState(Qt::Checked);
    }
    QStringList warnings;
    withoutBoxes(
        [this] {
            // A direct call finishes the handler before the next statement, so samplingActive
            // below already shows its result. The slot is found by name at run time: renaming it
            // still compiles, but the call would no longer reach it.
            QMetaObject::invokeMethod(m_window, "on_pushButtonStart_clicked", Qt::DirectConnection,
                                      Q_ARG(bool, false));
        },
        warnings);
    if (!m_window->samplingActive) {
        error = RpcError(RpcError::ProbeFailed, warnings.join(QLatin1Char(' ')));
        return false;
    }
    // The start's note about variables the probe had no room for goes to the status line.
    if (!warnings.isEmpty())
        report(warnings.join(QLatin1Char(' ')));
    // The channel table shows what was really taken: with entries a, b and c and channels a and c,
    // b is added to dropped. The names are appended; the list is not cleared first.
    QStringList sampled;
    for (const SampleChannel &channel : channelTable().channels)
        sampled << channel.expression;
    for (const RpcExpressionResolver::Entry &entry : entries) {
        if (!sampled.contains(entry.channel.expression))
            dropped << entry.channel.expression;
    }
    return true;
}

void RpcWindowControl::stopSampling()
{
    QMetaObject::invokeMethod(m_window, "on_pushButtonStop_clicked", Qt::DirectConnection,
                              Q_ARG(bool, false));
}

bool RpcWindowControl::resetTarget()
{
    // A reset needs a running capture and an open link; otherwise the handler is not called at
    // all.
    if (!m_window->samplingActive || !m_window->probeLink->isOpen())
        return false;
    QMetaObject::invokeMethod(m_window, "on_action_MCU_RESET_triggered", Qt::DirectConnection);
    return true;
}

const ProbeFunctions *RpcWindowControl::writableProbe() const
{
    // Null once the link is closed, so ask again before each use instead of keeping the pointer.
    return m_window->probeLink->isOpen() ? m_window->probeLink->functions() : nullptr;
}

QString RpcWindowControl::linkState() const
{
    return m_window->samplingSession->targetStatus(m_window->samplingActive).text;
}

quint64 RpcWindowControl::gapCount() const
{
    return m_window->samplingSession->gapCount();
}

void RpcWindowControl::report(const QString &text)
{
    // Without a status label the text is dropped.
    if (m_status)
        m_status->setText(text);
}
