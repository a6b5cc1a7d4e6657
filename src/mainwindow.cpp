#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "log.h"
#include "platform.h"
#include "sampling/probelink.h"
#include "sampling/settingswidget.h"
#include "startupsettings.h"
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"
#include "textfit.h"
#include "treecolumns.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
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
    probeLink = new ProbeLink;
    loader = new SymbolLoader(this);
    connect(loader, &SymbolLoader::loadingTextChanged, this, &MainWindow::setLoadingText);
    connect(loader, &SymbolLoader::gdbThreadEnded, this, &MainWindow::onGdbThreadEnd);

    for (const char *core : coreNames)
        ui->comboBoxMCUCore->addItem(QString::fromLatin1(core));
    ui->comboBoxHexDec->addItem(QStringLiteral("Hex"));
    ui->comboBoxHexDec->addItem(QStringLiteral("Dec"));
    connect(ui->comboBoxHexDec, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::onComboBoxHexDecIndexChanged);
    fitTextWidth(ui->comboBoxMCUCore);
    fitTextWidth(ui->comboBoxHexDec);

    setupPlot();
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

    statusTimer = new QTimer(this);
    statusTimer->setInterval(100);

    setWindowTitle(QStringLiteral("ZQ32 MCU 在线调试器 1.0.8"));
}

MainWindow::~MainWindow()
{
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

QStandardItemModel *MainWindow::treeModel() const
{
    return qobject_cast<QStandardItemModel *>(ui->treeView->model());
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
    ui->action_MCU_RESET->setEnabled(false);
    QCoreApplication::processEvents();
}

void MainWindow::setControlsRunning()
{
    ui->comboBoxMCUCore->setEnabled(false);
    ui->pushButtonStart->setEnabled(false);
    ui->pushButtonStop->setEnabled(true);
    ui->pushButtonSelectAXF->setEnabled(false);
    ui->action_MCU_RESET->setEnabled(true);
    QCoreApplication::processEvents();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitTreeColumns();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->treeView->viewport() && event->type() == QEvent::Resize)
        fitTreeColumns();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    writeLog(QStringLiteral("MainWindow::closeEvent()\r\n"));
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
    dialog.setDirectory(lastSymbolFolder());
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
    showLoadingDialog(QStringLiteral("Loading..."));
    symbolFilePath = path;
    setLastSymbolFolder(QFileInfo(path).absolutePath());
    readSymbolFile();
    rebuildVariableTree();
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
        // The tree is emptied: the label must not describe the one that is gone.
        ui->labelStatus->clear();
        QMessageBox::warning(
            this, QStringLiteral("Warning"),
            QStringLiteral("解析程序文件发生异常\n\n%1").arg(loader->failureReason()));
        break;
    case SymbolLoader::Outcome::NoDebugInformation:
        ui->labelStatus->clear();
        writeLog(QStringLiteral("Symbol file has no debug information: %1: build it with -g\r\n")
                     .arg(symbolFilePath));
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("程序文件不含调试信息，无法列出变量:\n%1\n\n"
                                            "请用 -g 选项重新编译（并且不要 strip）。")
                                 .arg(QDir::toNativeSeparators(symbolFilePath)));
        break;
    case SymbolLoader::Outcome::FileRejected:
        ui->labelStatus->clear();
        writeLog(QStringLiteral("Symbol file rejected: %1: %2\r\n")
                     .arg(symbolFilePath, loader->failureReason()));
        QMessageBox::warning(
            this, QStringLiteral("Warning"),
            QStringLiteral("无法读取程序文件:\n%1\n\n%2")
                .arg(QDir::toNativeSeparators(symbolFilePath), loader->failureReason()));
        break;
    case SymbolLoader::Outcome::DebuggerEnded:
        // What was understood before the debugger ended stays in the tree; the label and the
        // box say that it is incomplete.
        writeLog(QStringLiteral("Symbol file load incomplete: %1: %2\r\n")
                     .arg(symbolFilePath, loader->failureReason()));
        ui->labelStatus->setText(symbolFilePath + QStringLiteral(" 可监视变量") + countText +
                                 QStringLiteral("个（不完整）。"));
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("调试器在解析过程中意外退出，变量列表不完整。\n\n%1")
                                 .arg(loader->failureReason()));
        break;
    case SymbolLoader::Outcome::None:
        break;
    }
}

void MainWindow::rebuildVariableTree()
{
    const QList<int> fileRows =
        VariableTreeBuilder::rebuildVariableTree(treeModel(), loader->sourceFiles());
    for (int row : fileRows)
        ui->treeView->setFirstColumnSpanned(row, QModelIndex(), true);
}

void MainWindow::showLoadingDialog(const QString &text)
{
    closeLoadingDialog();
    loadingDialog = new QProgressDialog(text, QString(), 0, 0, this);
    loadingDialog->setStyleSheet(QStringLiteral("QProgressBar {\n            margin-left: 20px;\n"
                                                "            margin-right: 20px;\n"
                                                "            text-align: right;\n        }"));
    loadingDialog->setWindowFlags(loadingDialog->windowFlags() | Qt::CustomizeWindowHint);
    loadingDialog->setFixedSize(400, 120);
    loadingDialog->setWindowFlags(loadingDialog->windowFlags() & ~Qt::WindowContextHelpButtonHint &
                                  ~Qt::WindowCloseButtonHint);
    loadingDialog->setCancelButton(nullptr);
    loadingDialog->setWindowModality(Qt::ApplicationModal);
    loadingDialog->setMinimumDuration(0);
    loadingDialog->show();
}

void MainWindow::setLoadingText(const QString &text)
{
    if (!loadingDialog)
        return;
    loadingDialog->setLabelText(text);
    QCoreApplication::processEvents();
}

void MainWindow::closeLoadingDialog()
{
    if (!loadingDialog)
        return;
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
}
