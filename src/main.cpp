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
    // "tenlarix FILE" opens FILE once the window shows. The application object has already
    // taken the framework's own options (-style and the like) out of the arguments.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        const QString file = arguments.at(1);
        QTimer::singleShot(0, &window, [&window, file] { window.openFile(file); });
    }
    return app.exec();
}
