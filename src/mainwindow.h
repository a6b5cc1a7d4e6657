#pragma once

#include <QMainWindow>
#include <QString>
#include <QVector>

class QProgressDialog;
class QStandardItemModel;
class ProbeLink;
class QTimer;
class SymbolLoader;

namespace Ui {
class MainWindow;
}

// The program's only main window: symbol file, variable tree, waveform plot, status strip and
// menus. The work behind its handlers lives in the subsystem units it delegates to.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Sizes the tree's columns to the visible width of the tree view.
    void fitTreeColumns();
    // The two control states: sampling stopped and sampling running.
    void setControlsStopped();
    void setControlsRunning();

    int linkSpeed = 10000; // probe interface speed, kHz
    int refreshPoints = 2000; // samples shown while sampling runs
    QString linkType; // probe library to use ("jlink", or "qemu" for the virtual target)
    bool showHex = true; // tree values in hexadecimal
    double zoomFactorH = 0; // wheel-zoom factors the plot had after construction
    double zoomFactorV = 0;
    QVector<double> plotKeys; // working data of the plot refresh
    QVector<double> plotValues;
    QTimer *statusTimer = nullptr;
    QString symbolFilePath; // the symbol file chosen last
    ProbeLink *probeLink = nullptr; // the probe connection of sampling; open while sampling

    // Loads a symbol file as the select button does after its file dialog: busy dialog,
    // debugger dialogue, status text, rebuilt tree, and a message box for a failure.
    void loadSymbolFile(const QString &path);
    // The load's debugger dialogue (program, silence limit) and its result.
    SymbolLoader *symbolLoader() const { return loader; }
    // Opens a fresh busy dialog with the given label; setLoadingText changes the label.
    void showLoadingDialog(const QString &text);
    void setLoadingText(const QString &text);
    void closeLoadingDialog();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_action_AXF_ELF_triggered();
    void on_action_Exit_triggered();
    void on_action_Usage_triggered();
    void on_action_About_triggered();
    void on_pushButtonSelectAXF_clicked(bool checked);
    void onGdbThreadEnd(int endCode);
    void onComboBoxHexDecIndexChanged(int index);

private:
    void setupTreeView();
    void setupPlot();
    QStandardItemModel *treeModel() const;
    void readSymbolFile();
    void rebuildVariableTree();

    Ui::MainWindow *ui;
    SymbolLoader *loader = nullptr;
    QProgressDialog *loadingDialog = nullptr;

    // The symbol file dialog starts in the folder of the last symbol file opened, kept in the
    // settings file ("config/SymbolFolder").
public:
    QString lastSymbolFolder() const;
    void setLastSymbolFolder(const QString &folder);

private slots:
    // "设置" → "采样设置": opens a fresh settings window, modal to this window.
    void on_action_sampleSetting_triggered();
};
