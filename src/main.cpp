#include "applicationsetup.h"
#include "mainwindow.h"
#include "programversion.h"
#include "sourcerevision.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = "usage: tenlarix [FILE] [Qt options such as -style NAME]\n"
                      "       tenlarix --version | --help\n"
                      "Opens the window; a symbol file (ELF/AXF) or a capture (.csv) FILE is\n"
                      "opened once it shows. See tenlarix(1) and tenlarix-cli(1).\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object exists, so that they work without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        const QByteArray line =
            programVersionText(QStringLiteral("tenlarix"), QStringLiteral(TENLARIX_REVISION))
                .toLocal8Bit();
        std::printf("%s\n", line.constData());
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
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
