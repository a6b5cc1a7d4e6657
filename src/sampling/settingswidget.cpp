#include "settingswidget.h"
#include "ui_settingswidget.h"

#include "linksettings.h"
#include "mainwindow.h"
#include "platform.h"
#include "probelibrary.h"
#include "textfit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>

namespace {

// Selects the entry whose text is text; a text that matches no entry leaves the box as it is.
void selectText(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    if (index >= 0)
        box->setCurrentIndex(index);
}

// Selects the entry text, adding it at the end when the box has none: a value in effect that
// the list lacks is shown as it is, so OK without a change keeps it.
void selectOrAdd(QComboBox *box, const QString &text)
{
    if (box->findText(text) < 0)
        box->addItem(text);
    selectText(box, text);
}

// The speed label that stands for kHz exactly: whole MHz where that is exact, kHz otherwise.
QString exactSpeedLabel(const QString &kHz)
{
    const QString label = speedKHzToLabel(kHz);
    return speedLabelToKHz(label) == kHz ? label : kHz + QStringLiteral("kHz");
}

} // namespace

SettingsWidget::SettingsWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SettingsWidget)
{
    ui->setupUi(this);
    centreOnParentScreen(parent);
    setFixedSize(size());
    fillComboBoxes();
    // Before the widths are fitted: showing a value may add an entry.
    showSettings(readLinkSettings(settingsFilePath()));
    for (QLabel *label : findChildren<QLabel *>())
        fitTextWidth(label);
    for (QComboBox *box : findChildren<QComboBox *>())
        fitTextWidth(box);
    enableGdbFields();
    connect(ui->comboBoxLinkType, &QComboBox::currentTextChanged, this,
            &SettingsWidget::enableGdbFields);
}

void SettingsWidget::enableGdbFields()
{
    const bool gdb = ui->comboBoxLinkType->currentText() == ProbeLibrary::LinkTypeGdb;
    ui->lineEditGdbServer->setEnabled(gdb);
    ui->checkBoxGdbHalt->setEnabled(gdb);
}

SettingsWidget::~SettingsWidget()
{
    delete ui;
}

void SettingsWidget::centreOnParentScreen(QWidget *parent)
{
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}

void SettingsWidget::fillComboBoxes()
{
    ui->comboBoxLinkType->addItems(
        {ProbeLibrary::LinkTypeJLink, ProbeLibrary::LinkTypeQemu, ProbeLibrary::LinkTypeGdb});
    ui->comboBoxLinkSpeed->addItems({QStringLiteral("50MHz"), QStringLiteral("10MHz"),
                                     QStringLiteral("5MHz"), QStringLiteral("4MHz"),
                                     QStringLiteral("1MHz"), QStringLiteral("500kHz")});
    for (const int rate : LinkSettings::SamplingRates)
        ui->comboBoxSamplingRate->addItem(QString::number(rate));
    ui->spinBoxMemoryBudget->setRange(LinkSettings::MinMemoryBudgetMB,
                                      LinkSettings::maxMemoryBudgetMB());
    ui->comboBoxRefreshPoints->addItems({QStringLiteral("1000"), QStringLiteral("2000"),
                                         QStringLiteral("3000"), QStringLiteral("5000"),
                                         QStringLiteral("10000")});
}

void SettingsWidget::showSettings(const LinkSettings &settings)
{
    selectText(ui->comboBoxLinkType, settings.linkType);
    // The numbers read are in their ranges and in effect in the main window.
    selectOrAdd(ui->comboBoxLinkSpeed, exactSpeedLabel(settings.linkSpeed));
    selectOrAdd(ui->comboBoxRefreshPoints, settings.refreshPoints);
    selectText(ui->comboBoxSamplingRate, settings.samplingRate);
    ui->lineEditGdbServer->setText(settings.gdbServer);
    ui->checkBoxGdbHalt->setChecked(settings.gdbHalt);
    ui->spinBoxMemoryBudget->setValue(settings.memoryBudget.toInt());
    ui->checkBoxRollingCapture->setChecked(settings.rollingCapture);
}

void SettingsWidget::on_pushButtonOK_clicked(bool)
{
    LinkSettings chosen;
    chosen.linkType = ui->comboBoxLinkType->currentText();
    chosen.linkSpeed = speedLabelToKHz(ui->comboBoxLinkSpeed->currentText());
    chosen.refreshPoints = ui->comboBoxRefreshPoints->currentText();
    chosen.samplingRate = ui->comboBoxSamplingRate->currentText();
    const QString server = ui->lineEditGdbServer->text().trimmed();
    if (!server.isEmpty())
        chosen.gdbServer = server;
    chosen.gdbHalt = ui->checkBoxGdbHalt->isChecked();
    chosen.memoryBudget = QString::number(ui->spinBoxMemoryBudget->value());
    chosen.rollingCapture = ui->checkBoxRollingCapture->isChecked();
    // The main window gets the values whether or not the file could be written; a file that
    // cannot be written is told there once.
    const bool written = writeLinkSettings(settingsFilePath(), chosen);
    if (mainWindow) {
        mainWindow->linkType = chosen.linkType;
        mainWindow->linkSpeed = chosen.linkSpeed.toInt(nullptr, 10);
        mainWindow->refreshPoints = chosen.refreshPoints.toInt(nullptr, 10);
        mainWindow->samplingRate = chosen.samplingRate.toInt(nullptr, 10);
        mainWindow->gdbServer = chosen.gdbServer;
        mainWindow->gdbHalt = chosen.gdbHalt;
        mainWindow->memoryBudgetMB = ui->spinBoxMemoryBudget->value();
        mainWindow->rollingCapture = chosen.rollingCapture;
        mainWindow->reportSettingsWrite(written);
    }
    close();
}

void SettingsWidget::on_pushButtonCancel_clicked(bool)
{
    close();
}
