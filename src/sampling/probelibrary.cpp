/*
 * Turns a link type or an explicit path into a loaded probe library with a filled function table.
 * The link type gives a list of file names, the names and search folders give the existing
 * candidates, and these are loaded in turn until one resolves completely. Path, error text, loaded
 * flag and table change together: the table is filled only after every required function was
 * found, and it is cleared before the library is unloaded.
 */
#include "probelibrary.h"

#include "platform.h"

#include <QDir>
#include <QFileInfo>

const QString ProbeLibrary::LinkTypeJLink = QStringLiteral("jlink");
const QString ProbeLibrary::LinkTypeQemu = QStringLiteral("qemu");
const QString ProbeLibrary::LinkTypeGdb = QStringLiteral("gdb");

namespace {

// Stores null in target and notes the name when the symbol is absent. The caller goes on through
// the whole list, so one error text can name all missing functions.
template<typename Fn>
void resolveInto(QLibrary &library, const char *name, Fn &target, QStringList &missing)
{
    target = reinterpret_cast<Fn>(library.resolve(name));
    if (!target)
        missing.append(QLatin1String(name));
}

// The result follows the order of names, so callers put the preferred name first. A folder that
// does not exist simply adds nothing.
QStringList existingFiles(const QString &folder, const QStringList &names)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString &name : names) {
        if (name.contains(QLatin1Char('*'))) {
            // Versioned file names: the highest version first.
            const QStringList found =
                dir.entryList({name}, QDir::Files, QDir::Name | QDir::Reversed);
            for (const QString &file : found)
                files.append(dir.filePath(file));
        } else if (QFileInfo(dir.filePath(name)).isFile()) {
            files.append(dir.filePath(name));
        }
    }
    return files;
}

} // namespace

// Outside an installed layout the probe folder stays empty, which makes candidatePaths skip that
// step.
ProbeLibrary::ProbeLibrary()
    : m_exeDir(exeDirectory())
    , m_probeDir(isInstalledLayout() ? installedProbeLibraryDirectory() : QString())
    , m_vendorFolders(defaultVendorFolders())
{
}

// The library stays mapped until the process ends: code of a library thread that is still
// winding down after the last close must not vanish under it.
ProbeLibrary::~ProbeLibrary() = default;

QStringList ProbeLibrary::functionNames()
{
    QStringList names;
#define PROBE_FUNCTION_NAME(name) names.append(QStringLiteral(#name));
    PROBE_FUNCTION_LIST(PROBE_FUNCTION_NAME)
#undef PROBE_FUNCTION_NAME
    return names;
}

QStringList ProbeLibrary::defaultVendorFolders()
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("C:/Program Files/SEGGER/JLink"),
            QStringLiteral("C:/Program Files/SEGGER/JLink*"),
            QStringLiteral("C:/Program Files (x86)/SEGGER/JLink"),
            QStringLiteral("C:/Program Files (x86)/SEGGER/JLink*")};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("/Applications/SEGGER/JLink"),
            QStringLiteral("/Applications/SEGGER/JLink_*")};
#else
    return {QStringLiteral("/opt/SEGGER/JLink"), QStringLiteral("/opt/SEGGER/JLink_*")};
#endif
}

// Replaces all three locations at once; leaving out probeDir switches that folder off. A library
// that is already loaded is not touched, the new places count from the next search.
void ProbeLibrary::setSearchLocations(const QString &exeDir, const QStringList &vendorFolders,
                                      const QString &probeDir)
{
    m_exeDir = exeDir;
    m_probeDir = probeDir;
    m_vendorFolders = vendorFolders;
}

QStringList ProbeLibrary::libraryFileNames(const QString &linkType) const
{
    if (linkType == LinkTypeJLink) {
#if defined(Q_OS_WIN)
        // A Windows process can load only libraries of its own bitness. With 8-byte pointers the
        // x64 name is tried first, a 32-bit build asks for the other name alone.
        if (sizeof(void *) == 8)
            return {QStringLiteral("JLink_x64.dll"), QStringLiteral("JLinkARM.dll")};
        return {QStringLiteral("JLinkARM.dll")};
#elif defined(Q_OS_MACOS)
        return {QStringLiteral("libjlinkarm.dylib"), QStringLiteral("libjlinkarm.*.dylib")};
#else
        return {QStringLiteral("libjlinkarm.so"), QStringLiteral("libjlinkarm.so.*")};
#endif
    }
    if (linkType == LinkTypeQemu) {
#if defined(Q_OS_WIN)
        return {QStringLiteral("tenlarix_vtarget.dll"), QStringLiteral("libtenlarix_vtarget.dll")};
#elif defined(Q_OS_MACOS)
        return {QStringLiteral("libtenlarix_vtarget.dylib")};
#else
        return {QStringLiteral("libtenlarix_vtarget.so")};
#endif
    }
    if (linkType == LinkTypeGdb) {
#if defined(Q_OS_WIN)
        return {QStringLiteral("tenlarix_gdblink.dll"), QStringLiteral("libtenlarix_gdblink.dll")};
#elif defined(Q_OS_MACOS)
        return {QStringLiteral("libtenlarix_gdblink.dylib")};
#else
        return {QStringLiteral("libtenlarix_gdblink.so")};
#endif
    }
    // The empty list is how candidatePaths and loadForLinkType recognise an unknown link type.
    return {};
}

// Turns the folder patterns into folders, keeping their order. A plain folder is passed on without
// a check, since existingFiles later finds nothing in one that is missing; a pattern yields only
// directories that exist.
QStringList ProbeLibrary::expandedVendorFolders() const
{
    QStringList folders;
    for (const QString &pattern : m_vendorFolders) {
        const QFileInfo info(pattern);
        const QString last = info.fileName();
        if (!last.contains(QLatin1Char('*'))) {
            folders.append(pattern);
            continue;
        }
        // Installed versions side by side (JLink_V792, JLink_V780): the highest name first.
        const QDir parent = info.dir();
        const QStringList found = parent.entryList({last}, QDir::Dirs | QDir::NoDotAndDotDot,
                                                   QDir::Name | QDir::Reversed);
        for (const QString &name : found)
            folders.append(parent.filePath(name));
    }
    return folders;
}

QStringList ProbeLibrary::candidatePaths(const QString &linkType) const
{
    const QString type = linkType.isEmpty() ? LinkTypeJLink : linkType;
    const QStringList names = libraryFileNames(type);
    QStringList paths;
    if (names.isEmpty())
        return paths;
    if (!m_exeDir.isEmpty())
        paths += existingFiles(m_exeDir, names);
    if (!m_probeDir.isEmpty())
        paths += existingFiles(m_probeDir, names);
    if (type == LinkTypeJLink) {
        for (const QString &folder : expandedVendorFolders())
            paths += existingFiles(folder, names);
    }
    // The same file can turn up twice: on Windows the pattern "JLink*" also matches the plain
    // "JLink" folder listed before it. The first occurrence stays, so the order of preference is
    // kept and a failing library is not tried again.
    paths.removeDuplicates();
    return paths;
}

// Tries the candidates in order and stops at the first that loads. On failure nothing stays
// loaded, whichever way it failed, and the error text holds either the places searched or one line
// for each candidate that was refused.
bool ProbeLibrary::loadForLinkType(const QString &linkType)
{
    const QString type = linkType.isEmpty() ? LinkTypeJLink : linkType;
    const QStringList names = libraryFileNames(type);
    if (names.isEmpty()) {
        // An earlier library is dropped here too, otherwise isLoaded() would still answer true
        // after a failed request for another type.
        unload();
        m_error = QStringLiteral("Unknown link type \"%1\"").arg(linkType);
        return false;
    }
    const QStringList paths = candidatePaths(type);
    if (paths.isEmpty()) {
        unload();
        QStringList searched;
        searched.append(m_exeDir.isEmpty() ? QStringLiteral("(executable directory unknown)")
                                           : QDir::toNativeSeparators(m_exeDir));
        if (!m_probeDir.isEmpty())
            searched.append(QDir::toNativeSeparators(m_probeDir));
        if (type == LinkTypeJLink) {
            for (const QString &folder : m_vendorFolders)
                searched.append(QDir::toNativeSeparators(folder));
        }
        m_error = QStringLiteral("Probe library %1 not found. Searched: %2")
                      .arg(names.first(), searched.join(QStringLiteral(", ")));
        return false;
    }
    // A candidate that exists but does not load (wrong architecture, broken file) does not
    // hide one further down the list.
    QStringList failures;
    for (const QString &path : paths) {
        if (load(path))
            return true;
        // The next load() overwrites m_error, so the reason is copied before going on.
        failures.append(m_error);
    }
    m_error = failures.join(QStringLiteral("\r\n"));
    return false;
}

// Works in steps that each leave the object unloaded when they fail: drop the old library, check
// the file, map it, resolve the required functions, then the optional ones. m_loaded turns true
// only after all of that.
bool ProbeLibrary::load(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Paths are compared in absolute form, so a relative spelling of the loaded file is recognised
    // and pointers already taken from the table stay valid.
    if (m_loaded && absolute == m_path) {
        m_error.clear();
        return true;
    }
    unload();
    // Set before the checks, so after a failure it names the file that was refused; fileName()
    // hides it while m_loaded is false.
    m_path = absolute;
    if (!QFileInfo(absolute).isFile()) {
        m_error = QStringLiteral("Probe library %1 does not exist")
                      .arg(QDir::toNativeSeparators(absolute));
        return false;
    }
    m_library.setFileName(absolute);
    if (!m_library.load()) {
        m_error = QStringLiteral("Cannot load probe library %1: %2")
                      .arg(QDir::toNativeSeparators(absolute), m_library.errorString());
        return false;
    }
    // Resolving into a local table keeps m_functions all null until the set is complete, so
    // callers cannot meet a half-filled one.
    ProbeFunctions resolved;
    QStringList missing;
#define PROBE_FUNCTION_RESOLVE(name) resolveInto(m_library, #name, resolved.name, missing);
    PROBE_FUNCTION_LIST(PROBE_FUNCTION_RESOLVE)
#undef PROBE_FUNCTION_RESOLVE
    if (!missing.isEmpty()) {
        // Called on m_library directly because m_loaded is still false here, and unload() would
        // therefore leave the library mapped.
        m_library.unload();
        m_error = QStringLiteral("Probe library %1 lacks the function(s) %2")
                      .arg(QDir::toNativeSeparators(absolute), missing.join(QStringLiteral(", ")));
        return false;
    }
    // These three may be null without the load failing, so callers must test each pointer before
    // calling it.
    resolved.TLX_GetClockLag =
        reinterpret_cast<TLX_GetClockLag_Fn>(m_library.resolve("TLX_GetClockLag"));
    resolved.TLX_HSS_GetStampUnit =
        reinterpret_cast<TLX_HSS_GetStampUnit_Fn>(m_library.resolve("TLX_HSS_GetStampUnit"));
    resolved.TLX_IsReadable =
        reinterpret_cast<TLX_IsReadable_Fn>(m_library.resolve("TLX_IsReadable"));
    m_functions = resolved;
    m_loaded = true;
    m_error.clear();
    return true;
}

void ProbeLibrary::unload()
{
    // The pointers are cleared before the code behind them may be unmapped. m_error is left as it
    // is, so the reason of a failed load survives a later unload.
    m_functions = ProbeFunctions();
    if (m_loaded)
        m_library.unload();
    m_loaded = false;
    m_path.clear();
}
