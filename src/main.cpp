#include "applicationsetup.h"
#include "mainwindow.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setupApplication(app);
    MainWindow window;
    window.show();
    // The demo script and desktop launchers may name a symbol file to open at start.
    const QString symbolFile = qEnvironmentVariable("TENLARIX_SYMBOL_FILE");
    if (!symbolFile.isEmpty())
        QTimer::singleShot(0, &window,
                           [&window, symbolFile] { window.loadSymbolFile(symbolFile); });
    return app.exec();
}
