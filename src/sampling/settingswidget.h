#pragma once

#include <QWidget>

class MainWindow;
struct LinkSettings;

namespace Ui {
class SettingsWidget;
}

// The link and sampling settings window: probe type, probe interface speed, sampling rate,
// the number of points the live plot shows, and the capture's memory budget with its rolling
// option. It shows what "Tenlarix.ini" holds when it is
// built; OK stores the choices and hands them to the main window at once, Cancel drops them.
class SettingsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsWidget(QWidget *parent);
    ~SettingsWidget() override;

    MainWindow *mainWindow = nullptr; // the window that opened this one; receives OK's values

private slots:
    void on_pushButtonOK_clicked(bool checked);
    void on_pushButtonCancel_clicked(bool checked);

private:
    void centreOnParentScreen(QWidget *parent);
    void fillComboBoxes();
    void showSettings(const LinkSettings &settings);
    // The GDB server and halting mode apply to the link type "gdb" only.
    void enableGdbFields();

    Ui::SettingsWidget *ui;
};
