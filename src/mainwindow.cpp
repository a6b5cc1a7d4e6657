#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "analysis/analysistools.h"
#include "capturememorystatus.h"
#include "display/csvtransfer.h"
#include "display/datatip.h"
#include "display/layerwidget.h"
#include "display/measuregeometry.h"
#include "display/plottools.h"
#include "display/triggertools.h"
#include "display/valuecells.h"
#include "display/valueformat.h"
#include "display/waveformplot.h"
#include "firmwarefollower.h"
#include "log.h"
#include "platform.h"
#include "rpcwindowcontrol.h"
#include "sampling/capturebudget.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/hssthread.h"
#include "sampling/probeerrors.h"
#include "sampling/probelink.h"
#include "sampling/samplingsession.h"
#include "sampling/settingswidget.h"
#include "sampling/valuewriter.h"
#include "startupsettings.h"
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"
#include "textfit.h"
#include "treecolumns.h"
#include "watchpanel.h"
#include "workspaceactions.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {

// The day the program was built, as "Mmm dd yyyy".
const char *const buildDate = __DATE__;

const char *const coreNames[] = {"Cortex-M0", "Cortex-M1",  "Cortex-M3",  "Cortex-M4",
                                 "Cortex-M7", "Cortex-M0+", "Cortex-M23", "Cortex-M33"};

} // namespace

// The images are compiled into the widget library, a static library: register them explicitly.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    initResources();
    ui->setupUi(this);

    clearLog();
    writeLog(QStringLiteral("Tenlarix APP start\r\n"));

    ui->splitter->setStyleSheet(
        QStringLiteral("QSplitter::handle {    background-color: #c0c0c0;}"));
    ui->splitter->setStretchFactor(0, 1);
    ui->splitter->setStretchFactor(1, 24);
    // Start with the tree side wide enough for its buttons' full texts; the stretch factors
    // give any further width to the plot.
    const int leftWidth = qMax(ui->widgetLeft->sizeHint().width(), 520);
    ui->splitter->setSizes({leftWidth, width() - leftWidth});
    connect(ui->splitter, &QSplitter::splitterMoved, this, &MainWindow::fitTreeColumns);

    setupTreeView();
    watch = new WatchPanel(ui->treeView, ui->treeView->parentWidget());
    ui->treeView->parentWidget()->layout()->addWidget(watch);
    probeLink = new ProbeLink;
    samplingSession = new SamplingSession(channelTable(), *probeLink);
    loader = new SymbolLoader(this);
    connect(loader, &SymbolLoader::loadingTextChanged, this, &MainWindow::setLoadingText);
    connect(loader, &SymbolLoader::gdbThreadEnded, this, &MainWindow::onGdbThreadEnd);
    // The busy dialog's bar counts the analysed variables; its text, the rows they make (one
    // variable may make thousands).
    connect(loader, &SymbolLoader::loadingProgress, this,
            [this](int analysed, int total, int rows) {
                if (!loadingDialog)
                    return;
                loadingDialog->setRange(0, total);
                loadingDialog->setValue(analysed);
                if (auto *bar = loadingDialog->findChild<QProgressBar *>())
                    bar->setFormat(QStringLiteral("已分析%1行 %p%").arg(rows));
            });

    for (const char *core : coreNames)
        ui->comboBoxMCUCore->addItem(QString::fromLatin1(core));
    ui->comboBoxHexDec->addItem(QStringLiteral("Hex"));
    ui->comboBoxHexDec->addItem(QStringLiteral("Dec"));
    connect(ui->comboBoxHexDec, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::onComboBoxHexDecIndexChanged);
    fitTextWidth(ui->comboBoxMCUCore);
    fitTextWidth(ui->comboBoxHexDec);
    // The status strip's texts change while sampling: room for the longest of them.
    // A blank on each side keeps the text off the sunken frame.
    fitTextWidth(
        ui->labelTime,
        {QStringLiteral(" %1 ").arg(SamplingSession::statusText(86399, 999999999, 9999, 100))});
    fitTextWidth(ui->labelStatusMCU,
                 {QStringLiteral(" Unconnected "), QStringLiteral(" Running "),
                  QStringLiteral(" Halted "), QStringLiteral(" Unknown "),
                  QStringLiteral(" Running%1 ").arg(SamplingSession::IntrusiveSuffix)});

    setupPlot();
    setupWaveformPlot();
    plotKeys.reserve(5000);
    plotValues.reserve(5000);

    ui->menuBar->setNativeMenuBar(true);
    ui->menuBar->setStyleSheet(QString());

    ui->action_MCU_RESET->setEnabled(false);
    ui->pushButtonStop->setEnabled(false);

    const StartupSettings settings = readStartupSettings(settingsFilePath());
    linkSpeed = settings.linkSpeed;
    refreshPoints = settings.refreshPoints;
    linkType = settings.linkType;
    gdbServer = settings.gdbServer;
    gdbHalt = settings.gdbHalt;
    samplingRate = settings.samplingRate;
    memoryBudgetMB = settings.memoryBudgetMB;
    rollingCapture = settings.rollingCapture;

    statusTimer = new QTimer(this);
    statusTimer->setInterval(100);
    connect(statusTimer, &QTimer::timeout, this, &MainWindow::onTimerTimeout);

    setWindowTitle(QStringLiteral("ZQ32 MCU 在线调试器 " TENLARIX_VERSION));
    csv = new CsvTransfer(this);

    setupValueWriting();
    layerWidget = new LayerWidget(this, ui->widgetPlot);
    layerWidget->hide();
    new RpcWindowControl(this);

    analysis = new AnalysisTools(this, ui->widgetPlot, channelTable());
    // Cursors move while the picture stands still: stopped, or paused while sampling goes on.
    analysis->setDragAllowed([this] {
        return (!samplingActive || waveformPlot->isPaused()) &&
            !ui->action_MesureData->isChecked() && !ui->action_MesureTime->isChecked();
    });
    analysis->setChannelShown(
        [this](int channel) { return waveformPlot->channelVisible(channel); });
    ui->menuBar->insertMenu(ui->menu1->menuAction(), analysis->menu());
    workspace = new WorkspaceActions(this);
    follower = new FirmwareFollower(this);
    new CaptureMemoryStatus(ui->labelTime, this);
}

MainWindow::~MainWindow()
{
    delete csv;
    delete samplingSession;
    delete probeLink;
    delete ui;
}

void MainWindow::setupTreeView()
{
    QHeaderView *header = ui->treeView->header();
    header->setDefaultSectionSize(25);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(25);
    QFont headerFont = header->font();
    headerFont.setWeight(75);
    header->setFont(headerFont);
    header->setStyleSheet(QStringLiteral(
        "QHeaderView::section {    background-color: #f0f0f0;    padding: 4px;    border-bottom: "
        "1px solid #d3d3d3;    border-left: none;    border-right: 1px solid #d3d3d3;    "
        "border-top: none;}"));

    auto *model = new SelectiveEditableModel(this);
    model->setHorizontalHeaderLabels(VariableTreeBuilder::columnHeaders());
    header->setSectionsMovable(true);

    ui->treeView->setAlternatingRowColors(true);
    ui->treeView->setStyleSheet(QStringLiteral(
        "QTreeView::item { border-bottom: 1px solid lightgray; border-right: 1px solid "
        "lightgray; }QTreeView::item:selected {    background-color: #3399ff;    color: "
        "black;}QTreeView::item:!selected {    color: black;}QTreeView::item { height: 25px; "
        "}QTreeView::branch {    background-color: white;    padding-left: 1px;    "
        "padding-right: 1px;}QTreeView::branch:has-children:!has-siblings:closed,QTreeView::"
        "branch:closed:has-children:has-siblings {    image: "
        "url(:/images/add.png);}QTreeView::branch:open:has-children:!has-siblings,QTreeView::"
        "branch:open:has-children:has-siblings {    image: url(:/images/remove.png);}"));
    ui->treeView->setModel(model);
    ui->treeView->setIndentation(14);

    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The viewport narrows when the vertical scroll bar appears (rows expanded): refit then too,
    // so no horizontal scroll bar shows up for a sliver.
    ui->treeView->viewport()->installEventFilter(this);
    QTimer::singleShot(0, this, &MainWindow::fitTreeColumns);
}

void MainWindow::setupPlot()
{
    QCustomPlot *plot = ui->widgetPlot;
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectAxes);
    plot->legend->setVisible(true);
    plot->setInteractions(plot->interactions() | QCP::iSelectPlottables | QCP::iSelectLegend);

    plot->legend->setSelectableParts(QCPLegend::spItems);
    plot->legend->setSelectedBorderPen(Qt::NoPen);
    plot->legend->setSelectedBrush(Qt::NoBrush);
    plot->legend->setSelectedIconBorderPen(Qt::NoPen);
    plot->legend->setSelectedTextColor(QColor(60, 60, 255));
    QFont selectedFont = plot->legend->font();
    selectedFont.setWeight(75);
    plot->legend->setSelectedFont(selectedFont);

    const QCPLineEnding arrow(QCPLineEnding::esSpikeArrow, 8, 10);
    plot->xAxis->setUpperEnding(arrow);
    plot->yAxis->setUpperEnding(arrow);

    zoomFactorH = plot->axisRect()->rangeZoomFactor(Qt::Horizontal);
    zoomFactorV = plot->axisRect()->rangeZoomFactor(Qt::Vertical);
}

SelectiveEditableModel *MainWindow::treeModel() const
{
    return qobject_cast<SelectiveEditableModel *>(ui->treeView->model());
}

void MainWindow::fitTreeColumns()
{
    QHeaderView *header = ui->treeView->header();
    const QVector<int> widths =
        treeColumnWidths(ui->treeView->viewport()->width(), header->count());
    for (int i = 0; i < widths.size(); ++i)
        header->resizeSection(i, widths[i]);
}

void MainWindow::setControlsStopped()
{
    ui->comboBoxMCUCore->setEnabled(true);
    ui->pushButtonStart->setEnabled(true);
    ui->pushButtonStop->setEnabled(false);
    ui->pushButtonSelectAXF->setEnabled(true);
    ui->action_AXF_ELF->setEnabled(true);
    ui->action_MCU_RESET->setEnabled(false);
    watch->setEditable(true);
    QCoreApplication::processEvents();
}

void MainWindow::setControlsRunning()
{
    ui->comboBoxMCUCore->setEnabled(false);
    ui->pushButtonStart->setEnabled(false);
    ui->pushButtonStop->setEnabled(true);
    ui->pushButtonSelectAXF->setEnabled(false);
    // The menu entry too: a new tree while the old variables go on being sampled would pair
    // rows with channels they do not belong to.
    ui->action_AXF_ELF->setEnabled(false);
    ui->action_MCU_RESET->setEnabled(true);
    watch->setEditable(false);
    QCoreApplication::processEvents();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitTreeColumns();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only a change of width refits: a column dragged wider brings up the horizontal scroll
    // bar, which takes height from the viewport, and refitting then would undo the drag.
    if (watched == ui->treeView->viewport() && event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->size().width() != resize->oldSize().width())
            fitTreeColumns();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    writeLog(QStringLiteral("MainWindow::closeEvent()\r\n"));
    stopSampling();
    workspace->rememberWatchList();
    workspace->saveWindowState();
    writeLog(QStringLiteral("Tenlarix APP End\r\n"));
    if (statusTimer->isActive())
        statusTimer->stop();
    event->accept();
}

void MainWindow::on_action_Exit_triggered()
{
    close();
}

void MainWindow::on_action_Usage_triggered()
{
    const QString path = manualFilePath();
    if (QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return;
    // Without a program registered for PDF files the request fails silently: say where the
    // manual is, so it can be opened by hand.
    QMessageBox box(QMessageBox::Information, QStringLiteral("使用方法"),
                    QStringLiteral("无法自动打开使用说明书（没有找到打开PDF文件的程序，"
                                   "或文件不存在）。\n请手动打开：\n%1")
                        .arg(QDir::toNativeSeparators(path)),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

void MainWindow::on_action_About_triggered()
{
    const QString text = QStringLiteral("\r\n") + windowTitle() + QStringLiteral("\r\nBuild on ") +
        QString::fromLatin1(buildDate) + QStringLiteral("\r\n");
    QMessageBox box(QMessageBox::Information, QStringLiteral("About"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::on_pushButtonSelectAXF_clicked(bool)
{
    QFileDialog dialog(this, Qt::Dialog);
    dialog.setNameFilters({tr("Program File") + QStringLiteral("(*.elf *.axf)")});
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Before the first file, the working folder rather than Qt's "Computer" view.
    const QString folder = lastSymbolFolder();
    dialog.setDirectory(folder.isEmpty() ? QDir::currentPath() : folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    writeLog(QStringLiteral("on_pushButtonSelectAXF_clicked\r\n"));
    loadSymbolFile(dialog.selectedFiles().first());
}

void MainWindow::on_action_AXF_ELF_triggered()
{
    on_pushButtonSelectAXF_clicked(false);
}

void MainWindow::loadSymbolFile(const QString &path)
{
    if (loader->isLoading())
        return; // one load at a time; the busy dialog normally keeps the user from asking
    workspace->rememberWatchList();
    showLoadingDialog(QStringLiteral("Loading..."));
    const QString workingFile = symbolFilePath;
    symbolFilePath = path;
    loader->setExactLoad(exactSymbolLoad());
    readSymbolFile();
    const SymbolLoader::Outcome outcome = loader->outcome();
    if (outcome == SymbolLoader::Outcome::Ok || outcome == SymbolLoader::Outcome::Cancelled) {
        rebuildVariableTree();
        watch->setSymbolFile(symbolFilePath);
        workspace->restoreWatchList();
        follower->symbolFileLoaded(symbolFilePath);
    } else {
        // A file that did not load replaces nothing: the tree, its file and its label stay.
        symbolFilePath = workingFile;
    }
    // After the load, so that a file that cannot be written is told beside its result.
    setLastSymbolFolder(QFileInfo(path).absolutePath());
}

void MainWindow::readSymbolFile()
{
    const SymbolLoader::Outcome outcome = loader->readSymbolFile(symbolFilePath);
    closeLoadingDialog();
    const QString countText = QString::number(loader->variableCount());
    switch (outcome) {
    case SymbolLoader::Outcome::Ok:
        ui->labelStatus->setText(symbolFilePath + QStringLiteral(" 可监视变量") + countText +
                                 QStringLiteral("个。"));
        break;
    case SymbolLoader::Outcome::DebuggerFailed:
        showWarning(QStringLiteral("Warning"),
                    QStringLiteral("解析程序文件发生异常\n\n%1").arg(loader->failureReason()));
        break;
    case SymbolLoader::Outcome::NoDebugInformation:
        writeLog(QStringLiteral("Symbol file has no debug information: %1: build it with -g\r\n")
                     .arg(symbolFilePath));
        showWarning(QStringLiteral("Warning"),
                    QStringLiteral("程序文件不含调试信息，无法列出变量:\n%1\n\n"
                                   "请用 -g 选项重新编译（并且不要 strip）。")
                        .arg(QDir::toNativeSeparators(symbolFilePath)));
        break;
    case SymbolLoader::Outcome::FileRejected:
        writeLog(QStringLiteral("Symbol file rejected: %1: %2\r\n")
                     .arg(symbolFilePath, loader->failureReason()));
        showWarning(QStringLiteral("Warning"),
                    QStringLiteral("无法读取程序文件:\n%1\n\n%2")
                        .arg(QDir::toNativeSeparators(symbolFilePath), loader->failureReason()));
        break;
    case SymbolLoader::Outcome::DebuggerEnded:
    case SymbolLoader::Outcome::DebuggerError:
    case SymbolLoader::Outcome::DebuggerSilent:
        // Half a tree is no load: the tree of the last file that loaded stays.
        writeLog(QStringLiteral("Symbol file load failed: %1: %2\r\n")
                     .arg(symbolFilePath, loader->failureReason()));
        showWarning(QStringLiteral("Warning"),
                    QStringLiteral("解析程序文件失败，变量列表未更新:\n%1\n\n%2")
                        .arg(QDir::toNativeSeparators(symbolFilePath), loader->failureReason()));
        break;
    case SymbolLoader::Outcome::Cancelled:
        // The tree is emptied; the label says why.
        ui->labelStatus->setText(symbolFilePath + QStringLiteral(" 加载已取消。"));
        break;
    case SymbolLoader::Outcome::None:
        break;
    }
}

void MainWindow::rebuildVariableTree()
{
    // The rebuild deletes the tree's items: no channel may keep pointing at one.
    channelTable().clearValueItems();
    const QList<int> fileRows =
        VariableTreeBuilder::rebuildVariableTree(treeModel(), loader->sourceFiles());
    for (int row : fileRows)
        ui->treeView->setFirstColumnSpanned(row, QModelIndex(), true);
    watch->treeRebuilt();
}

void MainWindow::showLoadingDialog(const QString &text)
{
    closeLoadingDialog();
    loadingTextClock.invalidate();
    loadingDialog = new QProgressDialog(text, QString(), 0, 0, this);
    // The bar tells the rows analysed beside the share, a longer text than a share alone: it
    // goes inside the bar rather than beside it.
    auto *bar = new QProgressBar;
    bar->setStyleSheet(QStringLiteral("QProgressBar { text-align: center; }"));
    loadingDialog->setBar(bar);
    loadingDialog->setStyleSheet(QStringLiteral("QProgressBar {\n            margin-left: 20px;\n"
                                                "            margin-right: 20px;\n"
                                                "            text-align: right;\n        }"));
    loadingDialog->setWindowFlags(loadingDialog->windowFlags() | Qt::CustomizeWindowHint);
    loadingDialog->setFixedSize(400, 120);
    loadingDialog->setWindowFlags(loadingDialog->windowFlags() & ~Qt::WindowContextHelpButtonHint &
                                  ~Qt::WindowCloseButtonHint);
    loadingDialog->setCancelButtonText(QStringLiteral("Cancel"));
    // A full bar is not the end of the load: the dialog stays until it is closed.
    loadingDialog->setAutoReset(false);
    loadingDialog->setAutoClose(false);
    connect(loadingDialog, &QProgressDialog::canceled, this, &MainWindow::onLoadingCancelled);
    // Not modal: the window stays usable (its menus open) while the debugger works; a second
    // load asked for meanwhile is refused.
    loadingDialog->setWindowModality(Qt::NonModal);
    loadingDialog->setMinimumDuration(0);
    loadingDialog->show();
}

void MainWindow::setLoadingText(const QString &text)
{
    if (!loadingDialog)
        return;
    // A load reports every row; the label follows at most every 50 ms.
    if (loadingTextClock.isValid() && loadingTextClock.elapsed() < 50)
        return;
    loadingTextClock.start();
    // The dialog keeps its size: a long expression (a static's file path) is shortened in
    // the middle rather than cut at both ends.
    const int room = loadingDialog->width() - 40;
    loadingDialog->setLabelText(
        QFontMetrics(loadingDialog->font()).elidedText(text, Qt::ElideMiddle, room));
    QCoreApplication::processEvents();
}

void MainWindow::closeLoadingDialog()
{
    if (!loadingDialog)
        return;
    // Closing a progress dialog reports it as cancelled: only the button cancels a load.
    disconnect(loadingDialog, &QProgressDialog::canceled, this, &MainWindow::onLoadingCancelled);
    loadingDialog->close();
    loadingDialog->deleteLater();
    loadingDialog = nullptr;
}

void MainWindow::onGdbThreadEnd(int)
{
    closeLoadingDialog();
}

void MainWindow::onComboBoxHexDecIndexChanged(int index)
{
    showHex = (index == 0);
}

void MainWindow::setupValueWriting()
{
    // A fresh delegate, connected before the view connects its own handlers: when the editor
    // closes towards the next cell (Tab), the view moves the current index in its handler, and
    // the write must still find the edited cell there.
    // No editor opens while the probe is closed: nothing could be written, and a typed text
    // would stand in the cell as if it were the variable's value.
    auto *delegate = new ValueCellDelegate([this] { return probeLink->isOpen(); }, ui->treeView);
    connect(delegate, &QAbstractItemDelegate::closeEditor, this, &MainWindow::writeEditedValue);
    QAbstractItemDelegate *old = ui->treeView->itemDelegate();
    ui->treeView->setItemDelegate(delegate);
    if (old && old->parent() == ui->treeView)
        old->deleteLater();
}

void MainWindow::writeEditedValue(QWidget *, QAbstractItemDelegate::EndEditHint hint)
{
    // Escape: the cell keeps its previous text, and nothing is written; the previous text
    // could undo what the firmware changed since the editor opened.
    if (hint == QAbstractItemDelegate::RevertModelCache)
        return;
    const ProbeFunctions *functions = probeLink->isOpen() ? probeLink->functions() : nullptr;
    if (!ValueWriter::connected(functions))
        return;
    QStandardItem *item = treeModel()->itemFromIndex(ui->treeView->currentIndex());
    if (!item)
        return;
    const QVariant channelData = item->data(VariableTreeBuilder::ChannelRole);
    if (!channelData.isValid()) {
        item->setData(QString(), Qt::DisplayRole);
        return;
    }
    ChannelTable &table = channelTable();
    const int index = channelData.toInt();
    if (index < 0 || index >= table.channels.size())
        return;
    const SampleChannel &channel = table.channels.at(index);
    const QString name = channel.expression.isEmpty() ? channel.name : channel.expression;
    const ValueWriter::Outcome outcome = ValueWriter::writeText(
        *functions, name, channel.address, channel.type, item->data(Qt::EditRole).toString());
    ui->labelStatus->setText(outcome.statusText);
}

QPoint MainWindow::plotPointAt(const QPoint &p) const
{
    return QPoint(MeasureGeometry::truncated(ui->widgetPlot->xAxis->pixelToCoord(p.x())),
                  MeasureGeometry::truncated(ui->widgetPlot->yAxis->pixelToCoord(p.y())));
}

double MainWindow::sampleTimeAt(const QPoint &p) const
{
    // The same lookup as the tool tip's and the time measurement's: sample 0 is a sample.
    const std::optional<qint64> time =
        ::sampleTimeAt(channelTable(), ui->widgetPlot->xAxis->pixelToCoord(p.x()));
    return time ? double(*time) / 1000.0 : 0.0;
}

void MainWindow::on_action_MesureTime_triggered()
{
    const bool on = ui->action_MesureTime->isChecked();
    if (on)
        ui->action_MesureData->setChecked(false);
    layerWidget->setMeasuring(on, MeasureGeometry::TimeMode);
}

void MainWindow::on_action_MesureData_triggered()
{
    const bool on = ui->action_MesureData->isChecked();
    if (on)
        ui->action_MesureTime->setChecked(false);
    layerWidget->setMeasuring(on, MeasureGeometry::DataMode);
}

void MainWindow::on_action_sampleSetting_triggered()
{
    auto *settings = new SettingsWidget(this);
    settings->mainWindow = this;
    settings->setAttribute(Qt::WA_DeleteOnClose);
    settings->setWindowModality(Qt::WindowModal);
    settings->setAttribute(Qt::WA_ShowModal);
    settings->setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    settings->show();
}

QString MainWindow::lastSymbolFolder() const
{
    // The folder of the last symbol file opened, kept in the settings file; empty (the
    // dialog's default) before the first one.
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString folder = settings.value(QStringLiteral("config/SymbolFolder")).toString();
    return QFileInfo(folder).isDir() ? folder : QString();
}

void MainWindow::setLastSymbolFolder(const QString &folder)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("config/SymbolFolder"), folder);
    settings.sync();
    reportSettingsWrite(settings.status() == QSettings::NoError);
}

void MainWindow::reportSettingsWrite(bool written)
{
    const QString notice = settingsWriteNotice.noticeFor(written, settingsFilePath());
    if (notice.isEmpty())
        return;
    const QString shown = ui->labelStatus->text();
    ui->labelStatus->setText(shown.isEmpty() ? notice : shown + QLatin1Char(' ') + notice);
}

bool MainWindow::exactSymbolLoad() const
{
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("config/ExactSymbolLoad"), false).toBool();
}

void MainWindow::onLoadingCancelled()
{
    writeLog(QStringLiteral("Symbol file load cancelled by the user\r\n"));
    loader->cancelLoad();
}

// --- Sampling: start, run control, status strip, file given at start ---

void MainWindow::showWarning(const QString &title, const QString &text)
{
    if (warningBoxHook) {
        warningBoxHook(title, text);
        return;
    }
    QMessageBox::warning(this, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::on_pushButtonStart_clicked(bool)
{
    QStandardItemModel *model = treeModel();
    if (!model) {
        showWarning(QStringLiteral("Error"), QStringLiteral("未知错误"));
        return;
    }
    // The ticked rows take the table's place only once the probe has taken them: until then
    // the table, the plot and the export go on showing the previous capture.
    QVector<SampleChannel> chosen;
    collectCheckedChannels(model, QModelIndex(), chosen);
    if (chosen.isEmpty()) {
        showWarning(QStringLiteral("Warning"), QStringLiteral("请选择要监视的变量"));
        return;
    }

    ProbeStartSettings settings;
    settings.linkType = linkType;
    settings.libraryPath = probeLibraryPath;
    settings.core = ui->comboBoxMCUCore->currentText();
    settings.symbolFile = symbolFilePath;
    settings.linkSpeed = linkSpeed;
    settings.gdbServer = gdbServer;
    settings.gdbHalt = gdbHalt;
    settings.samplingRate = samplingRate;

    ProbeOutcome outcome = probeLink->open(settings);
    if (!outcome.ok()) {
        showWarning(outcome.title, outcome.text);
        return;
    }
    setControlsRunning();
    analysis->cancelWork(); // the start resets the capture store it reads
    outcome = samplingSession->startCapture(settings, std::move(chosen));
    if (!outcome.ok()) {
        // The probe has been closed and the failure logged.
        showWarning(outcome.title, outcome.text);
        setControlsStopped();
        return;
    }

    setupGraphs();
    CaptureBudget::apply(channelTable().store, memoryBudgetMB, rollingCapture);
    CHSSThread *thread = samplingSession->createThread();
    trigger->captureStarted(refreshPoints); // the thread has set up the new capture store
    connect(thread, &CHSSThread::hss_thread_break, this, &MainWindow::onHSSThreadBreak);
    connect(thread, &CHSSThread::hss_budget_reached, this, [this] {
        if (!samplingActive)
            return; // stopped by hand meanwhile
        // The normal stop, then the reason in place of its "采集已停止。".
        on_pushButtonStop_clicked(false);
        const QString text = CaptureBudget::reachedText(channelTable().store);
        writeLog(text + QStringLiteral("\r\n"));
        ui->labelStatus->setText(text);
    });
    connect(thread, &CHSSThread::hss_data_refresh, this, &MainWindow::onHSSDataRefresh);
    samplingSession->startThread();
    // Kept now, not only when the window closes: a window that never closes (a crash, a lost
    // session) keeps the rows it sampled.
    workspace->rememberWatchList();

    samplingActive = true;
    elapsedSeconds = 0.0;
    samplingClock.start();
    ui->labelTime->setText(SamplingSession::statusText(0.0, 0, 0));
    ui->labelStatus->setText(
        QStringLiteral("正在采集%1个变量。").arg(channelTable().channels.size()));
    statusTimer->start();

    if (outcome.droppedChannels > 0) {
        showWarning(
            QStringLiteral("Warning"),
            ProbeLink::droppedChannelsText(outcome.registeredChannels, outcome.droppedNames));
    }
}

void MainWindow::on_pushButtonStop_clicked(bool)
{
    samplingActive = false;
    updateTargetStatus();
    writeLog(QStringLiteral("on_pushButtonStop_clicked\r\n"));
    stopSampling();
    setControlsStopped();
    showEndedCapture();
    // "正在采集…" would otherwise stay on after the stop.
    ui->labelStatus->setText(QStringLiteral("采集已停止。"));
    updateTargetStatus();
    follower->captureEnded();
}

void MainWindow::showEndedCapture()
{
    showHSSData(true);
    trigger->captureEnded();
    if (statusTimer->isActive())
        statusTimer->stop();
    if (samplingClock.isValid()) {
        elapsedSeconds = samplingClock.elapsed() / 1000.0;
        samplingClock.invalidate();
    }
    // The last tick may be up to 100 ms old, and the thread's last read came after it: the
    // strip shows the count the capture holds, the one an export writes.
    ui->labelTime->setText(SamplingSession::statusText(
        elapsedSeconds, samplingSession->sampleCount(), samplingSession->gapCount()));
}

void MainWindow::stopSampling()
{
    samplingSession->stopSampling();
}

void MainWindow::onHSSThreadBreak()
{
    samplingActive = false;
    updateTargetStatus();
    setControlsStopped();
    samplingSession->breakSampling();
    writeLog(QStringLiteral("Sampling ended by a failed probe read\r\n"));
    showEndedCapture();
    // The library's reason, when it gave one, follows in brackets.
    const QStringList reasons = ProbeErrors::take();
    ui->labelStatus->setText(
        QStringLiteral("读取探针数据失败，采集已结束。") +
        (reasons.isEmpty() ? QString() : QStringLiteral("（%1）").arg(reasons.last())));
    updateTargetStatus();
    follower->captureEnded();
}

void MainWindow::on_action_MCU_RESET_triggered()
{
    if (samplingSession->resetTarget())
        ui->labelStatus->setText(QStringLiteral("MCU已复位。"));
}

void MainWindow::onHSSDataRefresh()
{
    trigger->beforeRefresh(refreshPoints);
    const bool valueCells =
        !valueCellsClock.isValid() || valueCellsClock.elapsed() >= ValueCellsIntervalMs;
    if (valueCells)
        valueCellsClock.start();
    refreshView(false, valueCells);
    ++refreshCount;
    if (refreshCount % 10 != 0)
        return;
    // Every tenth refresh: the tool tip follows the new data under a resting cursor.
    QCustomPlot *plot = ui->widgetPlot;
    const QPoint cursor = plot->mapFromGlobal(QCursor::pos());
    if (cursor.x() >= 0 && cursor.x() <= plot->width() - 1 && cursor.y() >= 0 &&
        cursor.y() <= plot->height() - 1)
        showDataTip(cursor.x(), cursor.y());
    QCoreApplication::processEvents();
}

void MainWindow::onTimerTimeout()
{
    const qint64 samples = samplingSession->sampleCount();
    if (samplingClock.isValid())
        elapsedSeconds = samplingClock.elapsed() / 1000.0;
    ui->labelTime->setText(SamplingSession::statusText(
        elapsedSeconds, samples, samplingSession->gapCount(), samplingSession->clockLagPercent()));
    updateTargetStatus();
}

void MainWindow::updateTargetStatus()
{
    const SamplingSession::TargetStatus status = samplingSession->targetStatus(samplingActive);
    ui->labelStatusMCU->setText(status.text);
    ui->labelStatusMCU->setStyleSheet(status.styleSheet);
}

void MainWindow::openFile(const QString &path)
{
    if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
        importCsvFile(path);
        return;
    }
    loadSymbolFile(path);
}

void MainWindow::setupWaveformPlot()
{
    QCustomPlot *plot = ui->widgetPlot;
    waveformPlot = new WaveformPlot(plot, this);
    waveformPlot->setZoomFactors(zoomFactorH, zoomFactorV);
    connect(plot, &QCustomPlot::selectionChangedByUser, waveformPlot,
            &WaveformPlot::onSelectionChangedByUser);
    connect(plot, &QCustomPlot::mouseWheel, waveformPlot, &WaveformPlot::onMouseWheel);
    connect(plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *event) {
        showDataTip(qRound(event->localPos().x()), qRound(event->localPos().y()));
    });
    connect(plot, &QCustomPlot::mouseDoubleClick, waveformPlot, &WaveformPlot::onMouseDoubleClick);
    auto *plotTools = new PlotTools(waveformPlot, this, ui->labelTime);
    connect(plotTools, &PlotTools::message, ui->labelStatus, &QLabel::setText);
    trigger = new TriggerTools(this, waveformPlot, channelTable(), treeModel(), ui->pushButtonStop,
                               ui->labelTime);
    connect(trigger, &TriggerTools::message, ui->labelStatus, &QLabel::setText);
}

void MainWindow::setupGraphs()
{
    waveformPlot->setupGraphs(channelTable());
    trigger->graphsRebuilt();
}

void MainWindow::showHSSData(bool showAll)
{
    refreshView(showAll, true);
}

void MainWindow::refreshView(bool showAll, bool valueCells)
{
    const ChannelTable &table = channelTable();
    const qint64 count = waveformPlot->refresh(table, refreshPoints, showAll);
    if (count <= 0 || !valueCells)
        return;
    writeValueCells(ui->treeView, table, count,
                    [this](const SampleRecord &record) { return sampleText(record); });
}

void MainWindow::showDataTip(int x, int y)
{
    waveformPlot->showDataTip(channelTable(), x, y);
}

QString MainWindow::sampleText(const SampleRecord &record) const
{
    return ::sampleText(record, showHex);
}

// --- CSV export and import ---

void MainWindow::on_action_ExportData_triggered()
{
    if (csv->exportData(channelTable(), probeLink->isOpen(), showHex) ==
            CsvTransfer::Result::Done &&
        !CaptureBudget::droppedNote(channelTable().store).isEmpty())
        ui->labelStatus->setText(QStringLiteral("导出完成") +
                                 CaptureBudget::droppedNote(channelTable().store));
}

void MainWindow::on_action_ImportData_triggered()
{
    const QString path = csv->askImportPath(probeLink->isOpen());
    if (!path.isEmpty())
        importCsvFile(path);
}

void MainWindow::importCsvFile(const QString &path)
{
    analysis->cancelWork(); // the import replaces the capture store it reads
    if (csv->importFile(path, channelTable(), probeLink->isOpen()) != CsvTransfer::Result::Done)
        return;
    ui->labelStatus->setText(QStringLiteral("Open File ") + path + csv->importNote());
    ui->labelTime->setText(SamplingSession::importedStatusText(channelTable()));
    setupGraphs();
    showHSSData(true);
    // Nothing has scaled the value axis for an imported capture (a live capture grows it while
    // sampling): fit it to what the view shows, or values outside the start range stay
    // invisible.
    ui->widgetPlot->yAxis->rescale(true);
    ui->widgetPlot->replot(QCustomPlot::rpQueuedReplot);
}
