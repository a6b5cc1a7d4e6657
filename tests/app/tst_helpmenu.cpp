#include "mainwindow.h"
#include "platform.h"
#include "scopeddatadirectory.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QtTest>

// Takes the place of the desktop's opener for "file" URLs and records what it was asked to
// open (QDesktopServices calls the handler registered for a scheme instead of the platform).
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void openUrl(const QUrl &url) { opened << url; }
};

// The user manual built beside the executable and the "使用方法" entry that opens it.
class TestHelpMenu : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void manualIsBuiltBesideTheExecutable();
    void usageOpensTheManual();
    void usageWithoutOpenerNamesThePath_data();
    void usageWithoutOpenerNamesThePath();

private:
    QString triggerUsageAndReadBox(MainWindow &w);
    ScopedDataDirectory *dir = nullptr;
};

void TestHelpMenu::init()
{
    dir = new ScopedDataDirectory;
    QVERIFY(dir->isValid());
}

void TestHelpMenu::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    delete dir;
    dir = nullptr;
}

void TestHelpMenu::manualIsBuiltBesideTheExecutable()
{
    const QString binDir = QStringLiteral(TENLARIX_BIN_DIR);
    QVERIFY(QFileInfo(binDir + QStringLiteral("/tenlarix")).isExecutable() ||
            QFileInfo(binDir + QStringLiteral("/tenlarix.exe")).isExecutable());
    QFile pdf(binDir + QStringLiteral("/Tenlarix.pdf"));
    QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(pdf.fileName()));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    QVERIFY(bytes.trimmed().endsWith("%%EOF"));
    // One page object per page ("/Type /Pages" is the page tree, not a page). The manual has
    // a title page and a page for each of its chapters.
    const int pages =
        bytes.count("/Type /Page\n") + bytes.count("/Type /Page ") + bytes.count("/Type /Page/");
    QVERIFY2(pages >= 10, qPrintable(QString::number(pages)));
    // Its pictures went in: a manual without them is far smaller.
    QVERIFY2(bytes.count("/Subtype /Image") >= 3, "images missing");
}

void TestHelpMenu::usageOpensTheManual()
{
    // The manual found beside the running executable (the build copies it beside this test).
    const QString expected = exeDirectory() + QDir::separator() + QStringLiteral("Tenlarix.pdf");
    QVERIFY2(QFile::exists(expected), qPrintable(expected));
    QCOMPARE(manualFilePath(), expected);

    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "openUrl");
    MainWindow w;
    w.findChild<QAction *>(QStringLiteral("action_Usage"))->trigger();
    QCOMPARE(recorder.opened, (QList<QUrl> {QUrl::fromLocalFile(expected)}));
    QCOMPARE(QApplication::activeModalWidget(), nullptr); // no box when the opener took it
}

QString TestHelpMenu::triggerUsageAndReadBox(MainWindow &w)
{
    QString shown;
    QTimer::singleShot(100, &w, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (box->parentWidget() == &w && box->standardButtons() == QMessageBox::Ok)
            shown = box->text();
        box->accept();
    });
    w.findChild<QAction *>(QStringLiteral("action_Usage"))->trigger();
    return shown;
}

void TestHelpMenu::usageWithoutOpenerNamesThePath_data()
{
    QTest::addColumn<bool>("openerRegistered");
    QTest::addColumn<bool>("manualPresent");
    QTest::newRow("no opener") << false << true;
    QTest::newRow("manual missing") << true << false;
}

// Regression: without a program registered for PDF files the request failed silently and the
// user saw nothing.
void TestHelpMenu::usageWithoutOpenerNamesThePath()
{
    QFETCH(bool, openerRegistered);
    QFETCH(bool, manualPresent);
    UrlRecorder recorder;
    if (openerRegistered) {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "openUrl");
    } else {
        // The offscreen platform has no desktop opener: the request fails as it does on a
        // desktop without a PDF viewer.
        QVERIFY(!QDesktopServices::openUrl(QUrl::fromLocalFile(manualFilePath())));
    }
    const QString besideExe = exeDirectory() + QDir::separator() + QStringLiteral("Tenlarix.pdf");
    const QString hidden = besideExe + QStringLiteral(".hidden");
    if (!manualPresent) {
        QVERIFY(QFile::rename(besideExe, hidden));
        if (QFile::exists(manualFilePath())) {
            QFile::rename(hidden, besideExe);
            QSKIP("a manual is installed on this machine");
        }
    }
    MainWindow w;
    w.show();
    const QString path = manualFilePath();
    const QString text = triggerUsageAndReadBox(w);
    if (!manualPresent)
        QVERIFY(QFile::rename(hidden, besideExe));
    QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
    QVERIFY(recorder.opened.isEmpty());
}

QTEST_MAIN(TestHelpMenu)
#include "tst_helpmenu.moc"
