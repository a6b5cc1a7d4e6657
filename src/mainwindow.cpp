#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "log.h"
#include "platform.h"
#include "startupsettings.h"
#include "symbols/selectiveeditablemodel.h"
#include "treecolumns.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMessageBox>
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
    connect(ui->splitter, &QSplitter::splitterMoved, this, &MainWindow::fitTreeColumns);

    setupTreeView();

    for (const char *core : coreNames)
        ui->comboBoxMCUCore->addItem(QString::fromLatin1(core));
    ui->comboBoxHexDec->addItem(QStringLiteral("Hex"));
    ui->comboBoxHexDec->addItem(QStringLiteral("Dec"));
    connect(ui->comboBoxHexDec, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::onComboBoxHexDecIndexChanged);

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
    model->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("类型"),
                                      QStringLiteral("大小"), QStringLiteral("地址"),
                                      QStringLiteral("值")});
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(manualFilePath()));
}

void MainWindow::on_action_About_triggered()
{
    const QString text = QStringLiteral("\r\n") + windowTitle() + QStringLiteral("\r\nBuild on ") +
        QString::fromLatin1(buildDate) + QStringLiteral("\r\n");
    QMessageBox box(QMessageBox::Information, QStringLiteral("About"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::onComboBoxHexDecIndexChanged(int index)
{
    showHex = (index == 0);
}
