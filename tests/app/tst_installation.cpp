#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The programs as an installation sees them: their versions and help, and where a copy of
// them keeps its settings and log and finds its debugger, in a build tree's layout (nothing but
// the bin folder) and in an installed one (bin beside share/tenlarix).
class TestInstallation : public QObject
{
    Q_OBJECT

private slots:
    void versionsAgree_data();
    void versionsAgree();
    void helpNamesEveryCommand_data();
    void helpNamesEveryCommand();
    void filesGoToTheirFolders_data();
    void filesGoToTheirFolders();
    void debuggerBesideTheExecutable_data();
    void debuggerBesideTheExecutable();

private:
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    static Run run(const QString &program, const QStringList &args,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // Copies both programs into root/bin, and for an installed layout creates the data folder
    // beside it.
    static bool makeLayout(const QTemporaryDir &root, bool installed);
};

TestInstallation::Run TestInstallation::run(const QString &program, const QStringList &args,
                                            const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool TestInstallation::makeLayout(const QTemporaryDir &root, bool installed)
{
    if (!QDir().mkpath(root.filePath(QStringLiteral("bin"))))
        return false;
    for (const char *program : {"tenlarix", "tenlarix-cli"}) {
        const QString name = QString::fromLatin1(program);
        if (!QFile::copy(QStringLiteral(TENLARIX_BIN_DIR "/") + name,
                         root.filePath(QStringLiteral("bin/") + name)))
            return false;
    }
    return !installed ||
        QDir().mkpath(root.filePath(QStringLiteral("bin/" TENLARIX_RELATIVE_DATADIR)));
}

void TestInstallation::versionsAgree_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("window") << "tenlarix";
    QTest::newRow("command line") << "tenlarix-cli";
}

// Both programs answer --version with the project's version, the window's without a display.
void TestInstallation::versionsAgree()
{
    QFETCH(QString, program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const Run r = run(QStringLiteral(TENLARIX_BIN_DIR "/") + program, {"--version"}, env);
    QCOMPARE(r.exitCode, 0);
    const QRegularExpression line(QStringLiteral("^%1 %2( \\(revision [0-9a-f]+(-dirty)?\\))?\\n$")
                                      .arg(QRegularExpression::escape(program),
                                           QRegularExpression::escape(TENLARIX_VERSION)));
    QVERIFY2(line.match(r.out).hasMatch(), qPrintable(r.out + r.err));
}

void TestInstallation::helpNamesEveryCommand_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("help") << "help";
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
}

void TestInstallation::helpNamesEveryCommand()
{
    QFETCH(QString, argument);
    const Run r = run(QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli"), {argument});
    QCOMPARE(r.exitCode, 0);
    for (const char *usage : {"usage: tenlarix-cli symbols", "usage: tenlarix-cli capture",
                              "usage: tenlarix-cli help", "usage: tenlarix-cli --version"})
        QVERIFY2(r.out.contains(QLatin1String(usage)), qPrintable(usage + (": " + r.out)));
}

void TestInstallation::filesGoToTheirFolders_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("build tree") << false;
    // Regression: an installed program run as root wrote its settings and log into the
    // system's bin folder, because it could.
    QTest::newRow("installed") << true;
}

void TestInstallation::filesGoToTheirFolders()
{
    QFETCH(bool, installed);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(makeLayout(root, installed));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral("state")));
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString settingsDir = installed ? root.filePath(QStringLiteral("config/Tenlarix")) : bin;
    const QString logDir = installed ? root.filePath(QStringLiteral("state/Tenlarix")) : bin;

    // Settings: a link type only the expected settings file names reaches the probe step.
    QVERIFY(QDir().mkpath(settingsDir));
    QFile ini(settingsDir + QStringLiteral("/Tenlarix.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[config]\nLinkType=nosuchlink\n");
    ini.close();
    const Run capture = run(bin + QStringLiteral("/tenlarix-cli"),
                            {"capture", QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf"), "--var",
                             "tickCount", "--seconds", "1"},
                            env);
    QVERIFY2(capture.err.contains(QLatin1String("nosuchlink")), qPrintable(capture.err));
    QCOMPARE(capture.exitCode, 7);

    // Log: the window writes its start line into the expected folder and nowhere else.
    QProcess window;
    window.setProcessEnvironment(env);
    window.start(bin + QStringLiteral("/tenlarix"), QStringList());
    QVERIFY(window.waitForStarted());
    QFile log(logDir + QStringLiteral("/Tenlarix.log"));
    QElapsedTimer timer;
    timer.start();
    QByteArray text;
    while (timer.elapsed() < 60000 && !text.contains("Tenlarix APP start")) {
        QTest::qWait(100);
        if (log.open(QIODevice::ReadOnly)) {
            text = log.readAll();
            log.close();
        }
    }
    window.kill();
    window.waitForFinished();
    QVERIFY2(text.contains("Tenlarix APP start"), qPrintable(log.fileName()));
    if (installed) {
        QVERIFY(!QFile::exists(bin + QStringLiteral("/Tenlarix.log")));
        QVERIFY(!QFile::exists(bin + QStringLiteral("/Tenlarix.ini")));
    } else {
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("state"))));
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("config"))));
    }
}

void TestInstallation::debuggerBesideTheExecutable_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("exitCode");
    // A build tree or portable folder uses the debugger put beside the program.
    QTest::newRow("build tree") << false << 3;
    // Regression: installed in /usr/bin, the program took the host's own gdb beside it, which
    // cannot read ARM symbol files, over gdb-multiarch.
    QTest::newRow("installed") << true << 0;
}

void TestInstallation::debuggerBesideTheExecutable()
{
    QFETCH(bool, installed);
    QFETCH(int, exitCode);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(makeLayout(root, installed));
    // A "debugger" that ends without a word.
    QFile gdb(root.filePath(QStringLiteral("bin/gdb")));
    QVERIFY(gdb.open(QIODevice::WriteOnly));
    gdb.write("#!/bin/sh\nexit 1\n");
    gdb.close();
    QVERIFY(gdb.setPermissions(gdb.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                               QFileDevice::ExeOther));
    const Run r = run(root.filePath(QStringLiteral("bin/tenlarix-cli")),
                      {"symbols", QStringLiteral(TENLARIX_FIRMWARE_DIR "/fixture_symbols.elf")});
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString::number(r.exitCode) + ": " + r.err));
}

QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"
