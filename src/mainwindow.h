#pragma once

#include "settingswritenotice.h"

#include <QAbstractItemDelegate>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QVector>

#include <functional>

class AnalysisTools;
class CsvTransfer;
class LayerWidget;
class QProgressDialog;
class SamplingSession;
class SelectiveEditableModel;
class ProbeLink;
class QTimer;
class SymbolLoader;
class TriggerTools;
class WaveformPlot;
class WatchPanel;
class WorkspaceActions;
class FirmwareFollower;
struct SampleRecord;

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
    QString linkType; // probe library to use ("jlink", "qemu" for the virtual target, "gdb")
    QString gdbServer; // link type "gdb": HOST:PORT or a serial device
    bool gdbHalt = false; // link type "gdb": stop the core for every sample (intrusive)
    int samplingRate = 1000; // records per second the next start asks of the probe
    double memoryBudgetMB = 0; // what the next capture may hold (CaptureBudget)
    bool rollingCapture = false; // at the budget: drop the oldest records instead of stopping
    bool showHex = true; // tree values in hexadecimal
    double zoomFactorH = 0; // wheel-zoom factors the plot had after construction
    double zoomFactorV = 0;
    QVector<double> plotKeys; // working data of the plot refresh
    QVector<double> plotValues;
    QTimer *statusTimer = nullptr;
    QString symbolFilePath; // the symbol file chosen last
    ProbeLink *probeLink = nullptr; // the probe connection of sampling; open while sampling

    // --- Symbol file loading ---

    // Loads a symbol file as the select button does after its file dialog: busy dialog,
    // debugger dialogue, status text, rebuilt tree, and a message box for a failure.
    void loadSymbolFile(const QString &path);
    // The load's debugger dialogue (program, silence limit) and its result.
    SymbolLoader *symbolLoader() const { return loader; }
    // Opens a fresh busy dialog with the given label; setLoadingText changes the label.
    void showLoadingDialog(const QString &text);
    void setLoadingText(const QString &text);
    void closeLoadingDialog();
    // The symbol file dialog starts in the folder of the last symbol file opened, kept in the
    // settings file ("config/SymbolFolder").
    QString lastSymbolFolder() const;
    void setLastSymbolFolder(const QString &folder);
    // After a write of the settings file: the first failure of the run is logged and added to
    // the status line; nothing else is said.
    void reportSettingsWrite(bool written);
    // The load asks the debugger the fast way unless the settings file says
    // "config/ExactSymbolLoad=true" (the one-question-per-row dialogue). The busy dialog's
    // Cancel ends the load's own debugger, empties the tree and says so; its text changes at
    // most every 50 ms.
    bool exactSymbolLoad() const;
    // The Cancel button of the busy dialog.
    void onLoadingCancelled();

    // --- Sampling: start, run control, status strip, file given at start ---

    // Stops the sampling thread if it runs (waiting while events are processed) and closes the
    // probe connection in every case.
    void stopSampling();
    // Shows the target's run state in labelStatusMCU.
    void updateTargetStatus();
    // Opens a file named on the command line: a CSV data file (".csv") as the import does,
    // any other as a symbol file chosen with the select button.
    void openFile(const QString &path);

    bool samplingActive = false; // from a successful start until stop or break
    double elapsedSeconds = 0.0; // sampling time shown in labelTime
    // Measures elapsedSeconds from the start: counting 100 ms status ticks fell behind whenever
    // the GUI thread was late.
    QElapsedTimer samplingClock;
    quint64 refreshCount = 0; // refresh signals handled since the program started
    QString probeLibraryPath; // a probe library to use instead of the link type's; empty: by type
    SamplingSession *samplingSession = nullptr; // the sampling thread and its run control
    // When set, warning boxes are handed to it (title, text) instead of being shown: lets
    // tests run every failure path without a modal dialog.
    std::function<void(const QString &, const QString &)> warningBoxHook;

    // --- Live value writing and the measurement overlay ---

    // Writes the text of the edited value cell (the tree's current index) into the sampled
    // variable of its row; connected to closeEditor of the tree's item delegate. A cancelled
    // edit writes nothing; the value cell of a row that is not sampled is emptied.
    void writeEditedValue(QWidget *editor, QAbstractItemDelegate::EndEditHint hint);
    // The plot's axis coordinates at overlay pixel p, each truncated toward zero.
    QPoint plotPointAt(const QPoint &p) const;
    // Time in milliseconds of the sample under pixel column p.x, or 0 where there is none.
    double sampleTimeAt(const QPoint &p) const;

    LayerWidget *layerWidget = nullptr; // the measurement overlay; hidden until a measure
                                        // action is checked

    // --- Waveform plot and value cells (the work is done by WaveformPlot and
    // writeValueCells) ---

    // Rebuilds the plot's graphs for the channels now in the channel table.
    void setupGraphs();
    // Shows the plot's tool tip for pixel (x, y) of widgetPlot.
    void showDataTip(int x, int y);
    // The value text of record in the form the hex/dec selector chose.
    QString sampleText(const SampleRecord &record) const;

    // --- CSV export and import ---

    // Imports a CSV data file as the import action does after its file dialog (also for a
    // file named on the command line): the whole capture replaces the shown one.
    void importCsvFile(const QString &path);
    // The dialogs, boxes and progress of export and import (tests answer them through its
    // hooks).
    CsvTransfer *csvTransfer() const { return csv; }

    // The "分析" menu's statistics, cursors, spectrum and XY views.
    AnalysisTools *analysisTools() const { return analysis; }
    // The expressions typed by hand and their tree group.
    WatchPanel *watchPanel() const { return watch; }
    // Workspace files, the watch list kept per symbol file, the window's remembered state.
    WorkspaceActions *workspaceActions() const { return workspace; }
    // Loads the symbol file again when a rebuild replaces it.
    FirmwareFollower *firmwareFollower() const { return follower; }
    // The live trigger: its tool bar, menu entry and what it does to the plot.
    TriggerTools *triggerTools() const { return trigger; }

public slots:
    // Redraws the graphs and the tree's value cells from the channel table: the newest
    // refreshPoints samples, or every sample when showAll is true.
    void showHSSData(bool showAll = false);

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
    // "设置" → "采样设置": opens a fresh settings window, modal to this window.
    void on_action_sampleSetting_triggered();
    void on_pushButtonStart_clicked(bool checked);
    void on_pushButtonStop_clicked(bool checked);
    void on_action_MCU_RESET_triggered();
    void onHSSThreadBreak();
    void onHSSDataRefresh();
    void onTimerTimeout();
    void on_action_MesureData_triggered();
    void on_action_MesureTime_triggered();
    void on_action_ExportData_triggered();
    void on_action_ImportData_triggered();

private:
    // While sampling, the tree's value cells (text read by eye) are rewritten at most this
    // often; the plot follows every refresh. Rewriting and repainting them at every refresh
    // took about a quarter of the GUI thread.
    static constexpr int ValueCellsIntervalMs = 100;
    QElapsedTimer valueCellsClock;
    // The graphs, and the value cells when valueCells is true; showAll as showHSSData's.
    void refreshView(bool showAll, bool valueCells);
    void setupTreeView();
    void setupPlot();
    void setupWaveformPlot();
    void setupValueWriting();
    SelectiveEditableModel *treeModel() const;
    void readSymbolFile();
    void rebuildVariableTree();
    // What a stop and a failed read both do at the end of a capture: the whole capture drawn,
    // the clock stopped, the strip showing the count the capture holds.
    void showEndedCapture();
    // A modal warning box with one OK button, or the test hook.
    void showWarning(const QString &title, const QString &text);

    Ui::MainWindow *ui;
    SymbolLoader *loader = nullptr;
    QProgressDialog *loadingDialog = nullptr;
    QElapsedTimer loadingTextClock;
    WaveformPlot *waveformPlot = nullptr;
    CsvTransfer *csv = nullptr;
    AnalysisTools *analysis = nullptr;
    WatchPanel *watch = nullptr;
    WorkspaceActions *workspace = nullptr;
    FirmwareFollower *follower = nullptr;
    TriggerTools *trigger = nullptr;
    SettingsWriteNotice settingsWriteNotice;
};
