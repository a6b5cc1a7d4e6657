/*
 * Builds one set of QActions and shares them between the menu bar's menu, the window's shortcuts
 * and the plot's context menus. A triggered action calls the WaveformPlot, which holds the view
 * state; its viewChanged signal leads back to updateFromView, which sets the check marks and the
 * pause note from that state. Clicks on the legend are translated into channel numbers by
 * comparing plottables, with -1 for no channel. An export asks for a path, then a size, and either
 * answer can end it before exportPicture writes the file and emits the outcome as a message.
 */
#include "plottools.h"

#include "reducedgraph.h"
#include "waveformplot.h"

#include <qcustomplot.h>

#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>

PlotTools::PlotTools(WaveformPlot *plot, QMainWindow *window, QWidget *statusNeighbour)
    : QObject(window)
    , m_plot(plot)
    , m_window(window)
{
    // The actions are children of this object, not of a menu, so a context menu that shows them
    // can be deleted without taking them along.
    m_pause = new QAction(QStringLiteral("暂停视图"), this);
    m_pause->setCheckable(true);
    m_pause->setShortcut(QKeySequence(Qt::Key_P));
    m_pause->setToolTip(QStringLiteral("冻结画面，采样继续；再按一次跟随最新数据"));
    m_fit = new QAction(QStringLiteral("适应窗口"), this);
    m_fit->setShortcut(QKeySequence(Qt::Key_F));
    m_autoFit = new QAction(QStringLiteral("自动适应纵轴"), this);
    m_autoFit->setCheckable(true);
    m_seconds = new QAction(QStringLiteral("横轴显示时间(秒)"), this);
    m_seconds->setCheckable(true);
    m_showAll = new QAction(QStringLiteral("显示全部通道"), this);
    m_hideAll = new QAction(QStringLiteral("隐藏全部通道"), this);
    m_export = new QAction(QStringLiteral("导出图片..."), this);

    m_pause->setObjectName(QStringLiteral("actionPlotPause"));
    m_fit->setObjectName(QStringLiteral("actionPlotFit"));
    m_autoFit->setObjectName(QStringLiteral("actionPlotAutoFit"));
    m_seconds->setObjectName(QStringLiteral("actionPlotSeconds"));
    m_showAll->setObjectName(QStringLiteral("actionPlotShowAll"));
    m_hideAll->setObjectName(QStringLiteral("actionPlotHideAll"));
    m_export->setObjectName(QStringLiteral("actionPlotExport"));

    // Connected to triggered, not toggled: setChecked in updateFromView emits toggled but not
    // triggered, so reading the state back does not call the plot again.
    connect(m_pause, &QAction::triggered, m_plot, &WaveformPlot::setPaused);
    connect(m_fit, &QAction::triggered, m_plot, &WaveformPlot::fit);
    connect(m_autoFit, &QAction::triggered, m_plot, &WaveformPlot::setAutoFitValueAxis);
    connect(m_seconds, &QAction::triggered, m_plot, &WaveformPlot::setKeyAxisSeconds);
    // The lambdas supply a fixed argument. A direct connection would pass on triggered's checked
    // flag, which is false for an action that is not checkable.
    connect(m_showAll, &QAction::triggered, m_plot,
            [this] { m_plot->setAllChannelsVisible(true); });
    connect(m_hideAll, &QAction::triggered, m_plot,
            [this] { m_plot->setAllChannelsVisible(false); });
    connect(m_export, &QAction::triggered, this, &PlotTools::onExportTriggered);

    // Beside the other view menus: after 测量, before 分析 and 设置.
    auto *menu = new QMenu(QStringLiteral("波形"), window->menuBar());
    menu->setObjectName(QStringLiteral("menuPlot"));
    // The last name found wins: with both menus present the new one goes before menuAnalysis, with
    // only menu1 before that. With neither, before stays null and insertMenu appends at the end.
    QAction *before = nullptr;
    for (const char *name : {"menu1", "menuAnalysis"}) {
        if (auto *next = window->findChild<QMenu *>(QString::fromLatin1(name)))
            before = next->menuAction();
    }
    window->menuBar()->insertMenu(before, menu);
    // Has to come before the loop below, which hands the window whatever actions the menu holds by
    // then.
    addViewActions(menu);
    // The single-key shortcuts work wherever the window has the focus.
    for (QAction *action : menu->actions())
        window->addAction(action);

    QCustomPlot *customPlot = m_plot->plot();
    // Without this policy the widget would not emit customContextMenuRequested and
    // onContextMenuRequested would not run.
    customPlot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(customPlot, &QWidget::customContextMenuRequested, this,
            &PlotTools::onContextMenuRequested);
    connect(customPlot, &QCustomPlot::legendDoubleClick, this, &PlotTools::onLegendDoubleClick);
    connect(m_plot, &WaveformPlot::viewChanged, this, &PlotTools::updateFromView);

    m_pausedNote = new QLabel(QStringLiteral("视图已暂停"), window);
    m_pausedNote->setObjectName(QStringLiteral("labelViewPaused"));
    m_pausedNote->setStyleSheet(QStringLiteral("color: rgb(200, 100, 0); font-weight: bold;"));
    m_pausedNote->hide();
    // Beside the sampling time in the status strip.
    for (QBoxLayout *layout : window->findChildren<QBoxLayout *>()) {
        // indexOf gives -1 for a layout that does not hold the widget itself, so nested layouts
        // are passed over until the right one. A neighbour at index 2 puts the note at 3.
        const int index = statusNeighbour ? layout->indexOf(statusNeighbour) : -1;
        if (index >= 0) {
            layout->insertWidget(index + 1, m_pausedNote);
            break;
        }
    }
}

// Reads the state from the plot instead of trusting the actions, so a change made by other means
// than an action shows up as well.
void PlotTools::updateFromView()
{
    m_pause->setChecked(m_plot->isPaused());
    m_pausedNote->setVisible(m_plot->isPaused());
    m_autoFit->setChecked(m_plot->autoFitValueAxis());
    m_seconds->setChecked(m_plot->keyAxisSeconds());
}

int PlotTools::channelOfItem(QCPAbstractLegendItem *item) const
{
    // The cast gives null for a null item and for legend items that stand for no plottable; both
    // end as -1, so callers need no test of their own.
    auto *plottableItem = qobject_cast<QCPPlottableLegendItem *>(item);
    if (!plottableItem)
        return -1;
    for (int i = 0; i < m_plot->graphCount(); ++i) {
        if (m_plot->graph(i) == plottableItem->plottable())
            return i;
    }
    return -1;
}

// The first visible entry whose outer rectangle, margins included, contains pos decides the
// result, even when channelOfItem finds no channel for it.
int PlotTools::legendChannelAt(const QPoint &pos) const
{
    QCPLegend *legend = m_plot->plot()->legend;
    if (!legend->visible())
        return -1;
    for (int i = 0; i < legend->itemCount(); ++i) {
        QCPAbstractLegendItem *item = legend->item(i);
        if (item && item->realVisibility() && item->outerRect().contains(pos))
            return channelOfItem(item);
    }
    return -1;
}

void PlotTools::onLegendDoubleClick(QCPLegend *, QCPAbstractLegendItem *item, QMouseEvent *)
{
    const int channel = channelOfItem(item);
    if (channel >= 0)
        m_plot->setChannelVisible(channel, !m_plot->channelVisible(channel));
}

QMenu *PlotTools::contextMenu(const QPoint &pos)
{
    auto *menu = new QMenu(m_plot->plot());
    const int channel = legendChannelAt(pos);
    if (channel >= 0) {
        // Read once and captured below, so the action does what its text says even if the
        // channel's visibility changes while the menu is open.
        const bool visible = m_plot->channelVisible(channel);
        QAction *toggle =
            menu->addAction(visible ? QStringLiteral("隐藏通道") : QStringLiteral("显示通道"));
        connect(toggle, &QAction::triggered, m_plot,
                [this, channel, visible] { m_plot->setChannelVisible(channel, !visible); });
        QAction *right = menu->addAction(QStringLiteral("使用右侧纵轴"));
        right->setCheckable(true);
        right->setChecked(m_plot->onRightAxis(channel));
        // Qt flips a checkable action before emitting triggered, so on is the new state, the one
        // to apply.
        connect(right, &QAction::triggered, m_plot,
                [this, channel](bool on) { m_plot->setOnRightAxis(channel, on); });
        menu->addSeparator();
        menu->addAction(m_showAll);
        menu->addAction(m_hideAll);
        return menu;
    }
    addViewActions(menu);
    return menu;
}

// QMenu::addAction takes no ownership of an existing action, so the same objects can sit in
// several menus at once, with one shared check state.
void PlotTools::addViewActions(QMenu *menu) const
{
    menu->addAction(m_pause);
    menu->addAction(m_fit);
    menu->addAction(m_autoFit);
    menu->addAction(m_seconds);
    menu->addSeparator();
    menu->addAction(m_showAll);
    menu->addAction(m_hideAll);
    menu->addSeparator();
    menu->addAction(m_export);
}

void PlotTools::onContextMenuRequested(const QPoint &pos)
{
    QMenu *menu = contextMenu(pos);
    // popup returns at once, so the menu has to outlive this function; it deletes itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_plot->plot()->mapToGlobal(pos));
}

QString PlotTools::askPath()
{
    if (askExportPath)
        return askExportPath();
    return QFileDialog::getSaveFileName(m_window, QStringLiteral("导出图片"),
                                        QStringLiteral("waveform.png"),
                                        QStringLiteral("PNG 图片 (*.png);;PDF 文件 (*.pdf)"));
}

// Returns an invalid size when the dialog is cancelled, which onExportTriggered takes as the end
// of the export.
QSize PlotTools::askSize(const QSize &proposed)
{
    if (askExportSize)
        return askExportSize(proposed);
    QDialog dialog(m_window);
    dialog.setWindowTitle(QStringLiteral("图片尺寸"));
    auto *form = new QFormLayout(&dialog);
    auto *width = new QSpinBox(&dialog);
    auto *height = new QSpinBox(&dialog);
    // The ranges are set before the values because setValue clamps to the current range: with a
    // spin box's default maximum of 99, a proposed width of 1200 would become 99. A plot narrower
    // than 100 pixels is proposed as 100.
    width->setRange(100, 10000);
    height->setRange(100, 10000);
    width->setValue(proposed.width());
    height->setValue(proposed.height());
    width->setSuffix(QStringLiteral(" 像素"));
    height->setSuffix(QStringLiteral(" 像素"));
    form->addRow(QStringLiteral("宽度:"), width);
    form->addRow(QStringLiteral("高度:"), height);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return QSize();
    return QSize(width->value(), height->value());
}

void PlotTools::onExportTriggered()
{
    const QString path = askPath();
    if (path.isEmpty())
        return;
    const QSize size = askSize(m_plot->plot()->size());
    if (!size.isValid())
        return;
    exportPicture(path, size);
}

bool PlotTools::exportPicture(const QString &path, const QSize &size)
{
    QString file = path;
    // Compared in lower case, so "a.PDF" stays as it is and is written as PDF. Another extension
    // is kept and extended: "plot.v2" becomes "plot.v2.png".
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("pdf"))
        file += QStringLiteral(".png");
    QCustomPlot *plot = m_plot->plot();
    // The plot draws itself again at that size: each graph reduced for its columns there.
    const bool saved = QFileInfo(file).suffix().toLower() == QLatin1String("pdf")
        ? plot->savePdf(file, size.width(), size.height())
        : plot->savePng(file, size.width(), size.height());
    // Stored before the signal goes out, so a slot that calls lastMessage gets this same text.
    m_message =
        saved ? QStringLiteral("图片已导出：") + file : QStringLiteral("图片导出失败：") + file;
    emit message(m_message);
    return saved;
}
