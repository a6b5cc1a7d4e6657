/*
 * Tests how the probe library is found, loaded and turned into a table of callable functions, with
 * a fake shared library in place of the vendor's. The helpers copy that library, or a junk file,
 * into folders below a temporary root, and setSearchLocations points the loader there, so
 * installed software plays no part. The tests load by path or by link type and then look at the
 * chosen file, the error text and the number of resolved functions. That number must be 21 after a
 * success and 0 after a failure, with nothing in between.
 */
#include "fakeprobecontrol.h"
#include "sampling/probelibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Copies the stand-in to dir/name (creating dir); the copy is a library of its own.
bool placeLibrary(const QString &dir, const QString &name)
{
    // mkpath also creates missing parents. QFile::copy refuses to overwrite, so placing the same
    // name twice in a folder returns false and fails the caller's QVERIFY.
    QDir().mkpath(dir);
    return QFile::copy(FakeProbeControl::libraryPath(), dir + QLatin1Char('/') + name);
}

bool placeJunk(const QString &dir, const QString &name)
{
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly) && file.write("not a library") > 0;
}

// PROBE_FUNCTION_LIST applies the macro it is given to each function name, so this adds one for
// each member that is not null. A function added to the list is counted without a change here, but
// the 21 in the tests has to follow.
int resolvedCount(const ProbeFunctions &f)
{
    int count = 0;
#define COUNT_RESOLVED(name) count += f.name ? 1 : 0;
    PROBE_FUNCTION_LIST(COUNT_RESOLVED)
#undef COUNT_RESOLVED
    return count;
}

} // namespace

class TestProbeLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resolvesEveryFunction();
    void missingLibrary();
    void missingFunction();
    void notALibrary();
    void failedLoadDropsPreviousLibrary();
    void jlinkSearch_data();
    void jlinkSearch();
    void jlinkNotFoundNamesFolders();
    void qemuBesideExecutable();
    void probeFolderSearch_data();
    void probeFolderSearch();
    void unknownLinkType();

private:
    FakeProbeControl m_control;
};

void TestProbeLibrary::initTestCase()
{
    QVERIFY2(m_control.load(), qPrintable(FakeProbeControl::libraryPath()));
}

// Beyond counting pointers, this calls through several of them. The fake library is given distinct
// values, so two members swapped by mistake would return the wrong number or appear under another
// name in the call log.
void TestProbeLibrary::resolvesEveryFunction()
{
    ProbeLibrary library;
    QVERIFY2(library.load(FakeProbeControl::libraryPath()), qPrintable(library.errorString()));
    QVERIFY(library.isLoaded());
    QVERIFY(library.errorString().isEmpty());
    QCOMPARE(library.fileName(), QFileInfo(FakeProbeControl::libraryPath()).absoluteFilePath());
    QCOMPARE(ProbeLibrary::functionNames().size(), 21);
    QCOMPARE(resolvedCount(library.functions()), 21);

    // Each member points at the function of its own name.
    QCOMPARE(m_control.configure("hw_version=12345; id=0x2BA01477; halted=1; speed=777"), 0);
    const ProbeFunctions &f = library.functions();
    QCOMPARE(f.JLINKARM_GetHardwareVersion(), 12345u);
    QCOMPARE(f.JLINKARM_GetId(), 0x2BA01477u);
    QCOMPARE(int(f.JLINKARM_IsHalted()), 1);
    QCOMPARE(int(f.JLINKARM_GetSpeed()), 777);
    f.JLINKARM_WriteU16(0x20000010, 0xBEEF);
    f.JLINKARM_Close();
    // The log keeps the calls in order with their arguments, which checks the write and the close,
    // whose effect is not looked at above.
    QCOMPARE(m_control.callLog(),
             QStringList({"GetHardwareVersion", "GetId", "IsHalted", "GetSpeed",
                          "WriteU16 0x20000010 0xBEEF", "Close"}));

    // Loading the same file again keeps it.
    QVERIFY(library.load(FakeProbeControl::libraryPath()));
    QCOMPARE(resolvedCount(library.functions()), 21);
}

// After the failure fileName() is empty, so the path that was tried has to be taken from the error
// text.
void TestProbeLibrary::missingLibrary()
{
    ProbeLibrary library;
    const QString path = QStringLiteral("/nonexistent/folder/libjlinkarm.so");
    QVERIFY(!library.load(path));
    QVERIFY(!library.isLoaded());
    QVERIFY(library.fileName().isEmpty());
    QVERIFY2(library.errorString().contains(path), qPrintable(library.errorString()));
    QCOMPARE(resolvedCount(library.functions()), 0);
}

// One missing function is enough to refuse the whole library. The error has to name JLINK_HSS_Read
// and the file, but not JLINK_HSS_Start, and no function that was found may stay callable.
void TestProbeLibrary::missingFunction()
{
    ProbeLibrary library;
    QVERIFY(!library.load(FakeProbeControl::incompleteLibraryPath()));
    QVERIFY(!library.isLoaded());
    const QString error = library.errorString();
    QVERIFY2(error.contains(QStringLiteral("lacks the function(s) JLINK_HSS_Read")),
             qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("JLINK_HSS_Start")), qPrintable(error));
    QVERIFY2(error.contains(QFileInfo(FakeProbeControl::incompleteLibraryPath()).fileName()),
             qPrintable(error));
    QCOMPARE(resolvedCount(library.functions()), 0);
}

void TestProbeLibrary::notALibrary()
{
    QTemporaryDir dir;
    QVERIFY(placeJunk(dir.path(), "libjlinkarm.so"));
    ProbeLibrary library;
    QVERIFY(!library.load(dir.filePath("libjlinkarm.so")));
    QVERIFY2(library.errorString().startsWith(QStringLiteral("Cannot load probe library")),
             qPrintable(library.errorString()));
    QCOMPARE(resolvedCount(library.functions()), 0);
}

// A failed load must not leave the functions of the library loaded before it callable.
void TestProbeLibrary::failedLoadDropsPreviousLibrary()
{
    ProbeLibrary library;
    QVERIFY(library.load(FakeProbeControl::libraryPath()));
    QVERIFY(!library.load(FakeProbeControl::incompleteLibraryPath()));
    QVERIFY(!library.isLoaded());
    QCOMPARE(resolvedCount(library.functions()), 0);
}

// Each row lays out files below a temporary root and names the one that must win. The order is the
// executable's folder, then the plain vendor folder, then the versioned folders with the newest
// first, so V792 is taken before V780.
void TestProbeLibrary::jlinkSearch_data()
{
    QTest::addColumn<QStringList>("libraries"); // "folder/name" relative to a temporary root
    QTest::addColumn<QStringList>("junk"); // files that are not libraries
    QTest::addColumn<QString>("expected"); // the file that gets loaded

    QTest::newRow("beside the executable first")
        << QStringList({"exe/libjlinkarm.so", "SEGGER/JLink/libjlinkarm.so"}) << QStringList()
        << "exe/libjlinkarm.so";
    QTest::newRow("vendor folder") << QStringList({"SEGGER/JLink/libjlinkarm.so"}) << QStringList()
                                   << "SEGGER/JLink/libjlinkarm.so";
    QTest::newRow("newest versioned folder")
        << QStringList({"SEGGER/JLink_V780/libjlinkarm.so", "SEGGER/JLink_V792/libjlinkarm.so"})
        << QStringList() << "SEGGER/JLink_V792/libjlinkarm.so";
    QTest::newRow("plain folder before versioned ones")
        << QStringList({"SEGGER/JLink_V792/libjlinkarm.so", "SEGGER/JLink/libjlinkarm.so"})
        << QStringList() << "SEGGER/JLink/libjlinkarm.so";
    QTest::newRow("versioned file name")
        << QStringList({"SEGGER/JLink_V810/libjlinkarm.so.8.10.2"}) << QStringList()
        << "SEGGER/JLink_V810/libjlinkarm.so.8.10.2";
    // The junk file sits in the folder searched first. A candidate that exists but does not load
    // must not end the search, so the next one is used.
    QTest::newRow("broken file skipped")
        << QStringList({"SEGGER/JLink/libjlinkarm.so"}) << QStringList({"exe/libjlinkarm.so"})
        << "SEGGER/JLink/libjlinkarm.so";
    QTest::newRow("virtual target library ignored")
        << QStringList({"exe/libtenlarix_vtarget.so", "SEGGER/JLink/libjlinkarm.so"})
        << QStringList() << "SEGGER/JLink/libjlinkarm.so";
}

void TestProbeLibrary::jlinkSearch()
{
    QFETCH(QStringList, libraries);
    QFETCH(QStringList, junk);
    QFETCH(QString, expected);
    QTemporaryDir root;
    for (const QString &file : libraries)
        QVERIFY(placeLibrary(root.filePath(QFileInfo(file).path()), QFileInfo(file).fileName()));
    for (const QString &file : junk)
        QVERIFY(placeJunk(root.filePath(QFileInfo(file).path()), QFileInfo(file).fileName()));

    ProbeLibrary library;
    // The last entry is a pattern: JLink_* matches JLink_V780 and JLink_V792 but not the plain
    // JLink, which therefore has its own entry in front.
    library.setSearchLocations(root.filePath("exe"),
                               {root.filePath("SEGGER/JLink"), root.filePath("SEGGER/JLink_*")});
    // An empty link type means the same as jlink. The second pass loads on an object that already
    // holds the library.
    for (const QString &linkType : {QStringLiteral("jlink"), QString()}) {
        QVERIFY2(library.loadForLinkType(linkType), qPrintable(library.errorString()));
        QCOMPARE(library.fileName(), root.filePath(expected));
        QCOMPARE(resolvedCount(library.functions()), 21);
    }
}

void TestProbeLibrary::jlinkNotFoundNamesFolders()
{
    QTemporaryDir root;
    // The virtual-target library does not stand in for the vendor's.
    QVERIFY(placeLibrary(root.filePath("exe"), "libtenlarix_vtarget.so"));
    ProbeLibrary library;
    const QStringList vendor = {root.filePath("SEGGER/JLink"), root.filePath("SEGGER/JLink_*")};
    library.setSearchLocations(root.filePath("exe"), vendor);
    // Asked apart from loading, so that an empty search is told from a candidate that was found
    // but failed to load.
    QVERIFY(library.candidatePaths("jlink").isEmpty());
    QVERIFY(!library.loadForLinkType("jlink"));
    QVERIFY(!library.isLoaded());
    const QString error = library.errorString();
    QVERIFY2(error.contains(QStringLiteral("libjlinkarm.so")), qPrintable(error));
    QVERIFY2(error.contains(root.filePath("exe")), qPrintable(error));
    for (const QString &folder : vendor)
        QVERIFY2(error.contains(folder), qPrintable(error));
}

void TestProbeLibrary::qemuBesideExecutable()
{
    QTemporaryDir root;
    ProbeLibrary library;
    library.setSearchLocations(root.filePath("exe"), {root.filePath("SEGGER/JLink")});
    // Only beside the executable: the vendor folders are no place for it.
    QVERIFY(placeLibrary(root.filePath("SEGGER/JLink"), "libtenlarix_vtarget.so"));
    QVERIFY(!library.loadForLinkType("qemu"));
    QVERIFY2(library.errorString().contains("libtenlarix_vtarget.so"),
             qPrintable(library.errorString()));
    QVERIFY2(library.errorString().contains(root.filePath("exe")),
             qPrintable(library.errorString()));

    // The same object succeeds once the file lies beside the executable, so the folders must be
    // searched anew on each load and an earlier miss may not be remembered.
    QVERIFY(placeLibrary(root.filePath("exe"), "libtenlarix_vtarget.so"));
    QVERIFY2(library.loadForLinkType("qemu"), qPrintable(library.errorString()));
    QCOMPARE(library.fileName(), root.filePath("exe/libtenlarix_vtarget.so"));
}

void TestProbeLibrary::probeFolderSearch_data()
{
    QTest::addColumn<QString>("linkType");
    QTest::addColumn<QStringList>("libraries"); // "folder/name" relative to a temporary root
    QTest::addColumn<QString>("expected"); // the file that gets loaded

    // An installed program has nothing beside its executable in the system's bin folder: its
    // own libraries lie in the probe-library folder.
    QTest::newRow("virtual target in the probe folder")
        << "qemu" << QStringList({"probe/libtenlarix_vtarget.so"})
        << "probe/libtenlarix_vtarget.so";
    QTest::newRow("beside the executable before the probe folder")
        << "qemu" << QStringList({"probe/libtenlarix_vtarget.so", "exe/libtenlarix_vtarget.so"})
        << "exe/libtenlarix_vtarget.so";
    QTest::newRow("probe folder before the vendor folders")
        << "jlink" << QStringList({"SEGGER/JLink/libjlinkarm.so", "probe/libjlinkarm.so"})
        << "probe/libjlinkarm.so";
}

void TestProbeLibrary::probeFolderSearch()
{
    QFETCH(QString, linkType);
    QFETCH(QStringList, libraries);
    QFETCH(QString, expected);
    QTemporaryDir root;
    for (const QString &file : libraries)
        QVERIFY(placeLibrary(root.filePath(QFileInfo(file).path()), QFileInfo(file).fileName()));
    ProbeLibrary library;
    // The third argument is the probe-library folder. It ranks after the executable's folder and
    // before the vendor folders, and unlike the vendor folders it is searched for qemu too.
    library.setSearchLocations(root.filePath("exe"), {root.filePath("SEGGER/JLink")},
                               root.filePath("probe"));
    QVERIFY2(library.loadForLinkType(linkType), qPrintable(library.errorString()));
    QCOMPARE(library.fileName(), root.filePath(expected));

    // Not found: the error names the probe folder among the places searched.
    QTemporaryDir empty;
    // The same object gets new locations, which must replace the old ones completely. A leftover
    // folder would still hold the library and make the load succeed.
    library.setSearchLocations(empty.filePath("exe"), {}, empty.filePath("probe"));
    QVERIFY(!library.loadForLinkType(linkType));
    QVERIFY2(library.errorString().contains(empty.filePath("probe")),
             qPrintable(library.errorString()));
}

// A link type the loader does not know drops the library loaded before, just as a file that fails
// to load does. The message quotes the type as it was given.
void TestProbeLibrary::unknownLinkType()
{
    ProbeLibrary library;
    QVERIFY(library.load(FakeProbeControl::libraryPath()));
    QVERIFY(!library.loadForLinkType("stlink"));
    QCOMPARE(library.errorString(), QStringLiteral("Unknown link type \"stlink\""));
    QVERIFY(!library.isLoaded());
}

QTEST_GUILESS_MAIN(TestProbeLibrary)
#include "tst_probelibrary.moc"
