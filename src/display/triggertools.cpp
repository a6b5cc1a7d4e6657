/*
 * Ties the trigger bar, the running capture and the plot together. Edits arrive through
 * onChanged(), which replaces the TriggerView by way of rearm() while sampling runs;
 * beforeRefresh() then polls that view and passes its window to the plot. updateMarks() and
 * updateState() derive the lines and the status text afresh from the bar and m_view, so they
 * follow every change of either. Code here that alters the bar itself blocks its signals first and
 * calls what is needed directly, which keeps onChanged() from running in the middle of an update.
 */
#include "triggertools.h"

#include "reducedgraph.h"
#include "sampling/channeltable.h"
#include "sampling/timetext.h"
#include "symbols/variabletreebuilder.h"
#include "triggerbar.h"
#include "waveformplot.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTimer>

#include <cmath>

namespace {

const QColor markColour(200, 0, 160);

// Walks the tree depth first, a row before its children, and descends into unticked rows too,
// since a ticked member may sit below an unticked parent. An expression ticked in several places
// is listed once, at its first position.
void appendTicked(const QStandardItemModel *model, const QModelIndex &parent, QStringList &names)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex name = model->index(row, VariableTreeBuilder::NameColumn, parent);
        if (name.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
            const QString expression = name.data(VariableTreeBuilder::ExpressionRole).toString();
            if (!expression.isEmpty() && !names.contains(expression))
                names << expression;
        }
        if (model->hasChildren(name))
            appendTicked(model, name, names);
    }
}

// Only a positive number needs its sign added: 5 gives "+5", -3 gives "-3" and 0 stays "0".
QString signedNumber(qint64 n)
{
    return n > 0 ? QStringLiteral("+%1").arg(n) : QString::number(n);
}

} // namespace

TriggerTools::TriggerTools(QMainWindow *window, WaveformPlot *plot, ChannelTable &table,
                           QStandardItemModel *tree, QAbstractButton *stopButton,
                           QWidget *statusNeighbour)
    : QObject(window)
    , m_plot(plot)
    , m_table(table)
    , m_tree(tree)
    , m_stop(stopButton)
    , m_bar(new TriggerBar(window))
{
    // The bar stays out of the way until asked for; turning the trigger on shows it.
    window->addToolBar(Qt::TopToolBarArea, m_bar);
    m_bar->hide();
    QAction *showBar = m_bar->toggleViewAction();
    showBar->setObjectName(QStringLiteral("actionTriggerBar"));
    showBar->setText(QStringLiteral("触发工具栏"));
    // Only switching on acts on the bar; switching the trigger off leaves it as it is.
    connect(m_bar->onAction(), &QAction::toggled, m_bar, [this](bool on) {
        if (on)
            m_bar->show();
    });
    // In the 波形 menu beside the other view actions.
    if (auto *menu = window->findChild<QMenu *>(QStringLiteral("menuPlot"))) {
        menu->addSeparator();
        menu->addAction(m_bar->onAction());
        menu->addAction(showBar);
    }

    QCustomPlot *customPlot = plot->plot();
    // A QCustomPlot item registers itself with the plot it is given, which then owns and deletes
    // it.
    m_levelLine = new QCPItemStraightLine(customPlot);
    m_levelLine->setPen(QPen(markColour, 1, Qt::DashLine));
    m_levelLine->setSelectable(false);
    m_levelLine->setVisible(false);
    m_positionLine = new QCPItemStraightLine(customPlot);
    m_positionLine->setPen(QPen(markColour, 1, Qt::SolidLine));
    m_positionLine->setSelectable(false);
    m_positionLine->setVisible(false);

    m_state = new QLabel(window);
    m_state->setObjectName(QStringLiteral("labelTriggerState"));
    m_state->setStyleSheet(QStringLiteral("color: rgb(160, 0, 130); font-weight: bold;"));
    m_state->hide();
    // Beside the sampling time in the status strip.
    for (QBoxLayout *layout : window->findChildren<QBoxLayout *>()) {
        // indexOf() is -1 for a layout that does not hold the neighbour, so the search goes on to
        // the next; without a neighbour the label joins no layout.
        const int index = statusNeighbour ? layout->indexOf(statusNeighbour) : -1;
        if (index >= 0) {
            layout->insertWidget(index + 1, m_state);
            break;
        }
    }

    plot->setDataTipNote([this](double key) { return tipNote(key); });
    connect(m_bar, &TriggerBar::changed, this, &TriggerTools::onChanged);
    connect(plot, &WaveformPlot::viewChanged, this, &TriggerTools::updateMarks);
    if (m_tree) {
        // Ticks, a rebuilt tree and the watch group all change the list; once per pass of the
        // event loop is enough.
        auto queue = [this] {
            if (m_channelsQueued)
                return;
            // Set until the queued call runs, so ticking a parent with 50 children leads to one
            // updateChannels(), not 50. It is cleared before that call, so a change made during it
            // can queue another.
            m_channelsQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_channelsQueued = false;
                updateChannels();
            });
        };
        connect(m_tree, &QStandardItemModel::itemChanged, this, queue);
        connect(m_tree, &QAbstractItemModel::rowsInserted, this, queue);
        connect(m_tree, &QAbstractItemModel::rowsRemoved, this, queue);
        connect(m_tree, &QAbstractItemModel::modelReset, this, queue);
    }
    // Has to stay last: a first channel being chosen runs onChanged(), which uses the lines and
    // the state label.
    updateChannels();
}

TriggerTools::~TriggerTools() = default; // the plot owns the lines

QAction *TriggerTools::onAction() const
{
    return m_bar->onAction();
}

QStringList TriggerTools::tickedExpressions() const
{
    QStringList names;
    if (m_tree)
        appendTicked(m_tree, QModelIndex(), names);
    return names;
}

// Brings the bar's list in line with the capture or the tree, then settles what that means for the
// trigger: a lost channel turns it off, and a different choice while it is off only refreshes the
// marks and state.
void TriggerTools::updateChannels()
{
    QStringList names;
    if (m_sampling) {
        for (const SampleChannel &channel : m_table.channels)
            names << channel.expression;
    } else {
        names = tickedExpressions();
    }
    // Read before the list is replaced, because setChannels() falls back to the first channel when
    // the chosen one is gone, and the trigger would silently move to it.
    const QString chosen = m_bar->channelName();
    const bool wasOn = m_bar->triggerOn();
    {
        // The list changing is no edit of the settings: a channel that stays keeps its trigger.
        const QSignalBlocker block(m_bar);
        m_bar->setChannels(names);
    }
    if (wasOn && !names.contains(chosen)) {
        turnOff(QStringLiteral("触发通道 %1 已不在监视列表中，触发已关闭。").arg(chosen));
        return;
    }
    // The bar's own signal was blocked above, so a changed choice is passed on by hand.
    if (m_bar->channelName() != chosen)
        onChanged();
}

// Blocks the bar so that onChanged() runs exactly once, called directly, and the message goes out
// after the view and marks are already updated.
void TriggerTools::turnOff(const QString &reason)
{
    {
        const QSignalBlocker block(m_bar);
        m_bar->setTriggerOn(false);
    }
    onChanged();
    say(reason);
}

void TriggerTools::say(const QString &text)
{
    // Stored before the signal, so a slot that asks for lastMessage() gets this text.
    m_message = text;
    emit message(text);
}

// Handles an edit of any control. While sampling, every edit re-arms. With no capture running, the
// finished view is kept as long as the trigger stays on, so its marks remain on the plot; turning
// the trigger off drops it.
void TriggerTools::onChanged()
{
    if (m_bar->triggerOn() && m_bar->channelName().isEmpty()) {
        {
            const QSignalBlocker block(m_bar);
            m_bar->setTriggerOn(false);
        }
        say(QStringLiteral("没有可触发的通道：请先勾选要监视的变量。"));
    }
    if (m_sampling) {
        rearm();
    } else if (!m_bar->triggerOn()) {
        m_view.reset();
    }
    updateMarks();
    updateState();
}

// May call turnOff(), which comes back here through onChanged(); the trigger is off by then, so
// the nested call takes the early return and the recursion ends.
void TriggerTools::rearm()
{
    m_view.reset();
    // A newly armed single trigger must be able to stop the capture again.
    m_stopping = false;
    if (!m_bar->triggerOn()) {
        // Back to following the newest samples at the next refresh.
        m_plot->clearLiveWindow();
        return;
    }
    int channel = -1;
    const QString name = m_bar->channelName();
    for (int i = 0; i < m_table.channels.size(); ++i) {
        if (m_table.channels.at(i).expression == name) {
            channel = i;
            break;
        }
    }
    // The table may list more channels than the store records, so the index is checked against
    // both.
    if (channel < 0 || channel >= m_table.store.channelCount()) {
        turnOff(QStringLiteral("触发通道 %1 未在采集中，触发已关闭。").arg(name));
        return;
    }
    TriggerView::Settings settings = m_bar->settings();
    // The bar's index counts in its own list; the view needs the position in the capture's table.
    settings.channel = channel;
    m_view =
        std::make_unique<TriggerView>(settings, qMax(1, m_window), m_table.store.recordCount());
}

void TriggerTools::captureStarted(int windowLength)
{
    // Both members are set before the calls below: updateChannels() reads m_sampling to pick its
    // source, and rearm() reads m_window.
    m_sampling = true;
    m_window = windowLength;
    const QSignalBlocker block(m_bar);
    updateChannels();
    // Called in any case, since updateChannels() reaches it only when the chosen channel changed.
    // graphsRebuilt() must have run earlier, as it would discard the view made here.
    rearm();
    updateMarks();
    updateState();
}

// Runs before the plot draws, so that the window set here is the one this refresh shows. A changed
// window length starts a new TriggerView, as the length is fixed when a view is made.
void TriggerTools::beforeRefresh(int windowLength)
{
    if (!m_sampling || !m_bar->triggerOn())
        return;
    if (windowLength != m_window) {
        m_window = windowLength;
        rearm();
    }
    // Re-arming can end with the trigger turned off, and graphsRebuilt() also leaves no view.
    if (!m_view)
        return;
    m_view->poll(m_table.store);
    const TriggerView::View shown = m_view->view();
    // An empty window does not replace one already shown: after re-arming, the last picture stays
    // until the new view has something to show.
    if (shown.end > shown.first)
        m_plot->setLiveWindow(shown.first, shown.end);
    else if (!m_plot->hasLiveWindow())
        m_plot->setLiveWindow(0, 0); // nothing triggered yet: nothing to show
    updateMarks();
    updateState();
    if (m_view->finished() && !m_stopping) {
        // Further refreshes may come before the queued stop runs; the flag keeps them from
        // queueing it again.
        m_stopping = true;
        // After this refresh has drawn the window: the window's own stop, so that the
        // picture, the status strip and an export all end at the same sample.
        QTimer::singleShot(0, this, [this] {
            if (m_stop && m_stop->isEnabled())
                m_stop->click();
            say(QStringLiteral("单次触发完成，采集已停止。"));
        });
    }
}

void TriggerTools::captureEnded()
{
    // Cleared first, so that the list comes from the ticked rows again. The view is kept for its
    // marks, unless the chosen channel is no longer ticked: then turnOff() drops it.
    m_sampling = false;
    updateChannels();
    updateMarks();
    updateState();
}

void TriggerTools::graphsRebuilt()
{
    m_view.reset();
    updateMarks();
    updateState();
}

// Each line is an endless one through two points: equal values at keys 0 and 1 make the level
// horizontal, equal keys at values 0 and 1 make the position vertical.
void TriggerTools::updateMarks()
{
    const bool on = m_bar->triggerOn();
    QCustomPlot *plot = m_plot->plot();
    const TriggerView::Settings settings = m_bar->settings();
    // The level on the value axis its channel is drawn against.
    int channel = -1;
    for (int i = 0; i < m_table.channels.size(); ++i) {
        if (m_table.channels.at(i).expression == m_bar->channelName())
            channel = i;
    }
    // Set anew each time, because another chosen channel may be drawn against the other axis.
    QCPAxis *valueAxis = m_plot->onRightAxis(channel) ? plot->yAxis2 : plot->yAxis;
    m_levelLine->point1->setAxes(plot->xAxis, valueAxis);
    m_levelLine->point2->setAxes(plot->xAxis, valueAxis);
    m_levelLine->point1->setCoords(0, settings.level);
    m_levelLine->point2->setCoords(1, settings.level);
    m_levelLine->setVisible(on);
    // -1 stands for no trigger sample and hides the position line; sample 0 is a valid trigger.
    const qint64 trigger = on && m_view ? m_view->view().trigger : -1;
    m_positionLine->point1->setCoords(double(trigger), 0);
    m_positionLine->point2->setCoords(double(trigger), 1);
    m_positionLine->setVisible(trigger >= 0);
    // Queued, so several updates in one pass of the event loop end in a single replot.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

// A view that has a window but no trigger sample counts as free running, even if it triggered
// earlier; waiting means no trigger yet and no window either. With the trigger off the text is
// empty and the label hides.
void TriggerTools::updateState()
{
    QString text;
    if (m_bar->triggerOn()) {
        if (!m_view || (m_view->triggerCount() == 0 && m_view->view().end <= 0))
            text = QStringLiteral("等待触发");
        else if (m_view->view().trigger < 0)
            text = QStringLiteral("自由运行");
        else
            text = QStringLiteral("已触发 %1 次").arg(m_view->triggerCount());
    }
    m_state->setText(text.isEmpty() ? QString() : QStringLiteral(" 触发：%1 ").arg(text));
    m_state->setVisible(!text.isEmpty());
}

QString TriggerTools::tipNote(double key) const
{
    // A key that is not finite is turned away here, since converting it to an integer below would
    // be undefined.
    if (!m_bar->triggerOn() || !m_view || m_view->view().trigger < 0 || !std::isfinite(key))
        return QString();
    const qint64 trigger = m_view->view().trigger;
    // A key between two samples belongs to the one on its left: with the trigger at 10, key 12.7
    // gives +2 and key 9.4 gives -1.
    const qint64 index = qint64(std::floor(key));
    QString note = QStringLiteral("距触发 %1 个采样").arg(signedNumber(index - trigger));
    const qint64 stored = m_table.store.recordCount();
    // The time is added only if both samples are in the store; a key left of sample 0 or beyond
    // the newest record still gets its offset in samples.
    if (index >= 0 && index < stored && trigger < stored) {
        const qint64 us = m_table.store.timeUs(index) - m_table.store.timeUs(trigger);
        note += QStringLiteral(" (%1%2 ms)")
                    .arg(us > 0 ? QStringLiteral("+") : QString(), timeTextMs(us));
    }
    return note;
}
