#pragma once

#include "probefunctions.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

// Loads a probe library (the vendor's J-Link library, the virtual-target library or any other
// library with the same C interface) at run time and resolves every function of the probe
// interface into a ProbeFunctions table, which is what the rest of the program calls.
// A library that cannot be found or loaded, or that lacks a function, leaves nothing loaded
// and an error text that says why. The library itself serialises its calls; this class only
// loads and resolves, and is used from the GUI thread.
class ProbeLibrary
{
public:
    // Link types, the values of the "config/LinkType" setting.
    static const QString LinkTypeJLink; // "jlink": the vendor's library (default)
    static const QString LinkTypeQemu; // "qemu": the virtual-target library
    static const QString LinkTypeGdb; // "gdb": the GDB-server link library

    ProbeLibrary();
    ~ProbeLibrary(); // leaves the library mapped (see the definition)
    ProbeLibrary(const ProbeLibrary &) = delete;
    ProbeLibrary &operator=(const ProbeLibrary &) = delete;

    // Loads the library at path and resolves every function. A library already loaded from
    // the same path stays as it is; another one is unloaded first.
    bool load(const QString &path);

    // Finds the library of the link type (see candidatePaths) and loads the first that exists.
    // An empty link type means "jlink". When none exists the error text names where it
    // looked.
    bool loadForLinkType(const QString &linkType);

    void unload();
    bool isLoaded() const { return m_loaded; }

    // Path of the loaded library; empty when none is loaded.
    QString fileName() const { return m_loaded ? m_path : QString(); }

    // Why the last load failed; empty after a successful one.
    QString errorString() const { return m_error; }

    // The resolved functions; every member is null while nothing is loaded.
    const ProbeFunctions &functions() const { return m_functions; }

    // Where loadForLinkType searches. The defaults are the executable's directory, the
    // installed program's probe-library folder (none in a build tree) and
    // defaultVendorFolders(); tests point them at folders of their own.
    void setSearchLocations(const QString &exeDir, const QStringList &vendorFolders,
                            const QString &probeDir = QString());

    // Existing library files that loadForLinkType would try, best first: the library beside
    // the executable, then in the probe-library folder, then for "jlink" in the vendor
    // folders (a "*" in a folder's last component matches installed versions, newest name
    // first); "qemu" is the virtual-target library, "gdb" the GDB-server link library. Empty for
    // an unknown link type.
    QStringList candidatePaths(const QString &linkType) const;

    // The vendor's standard install folders of this platform.
    static QStringList defaultVendorFolders();

    // Names of every function of the probe interface, in table order.
    static QStringList functionNames();

private:
    QStringList libraryFileNames(const QString &linkType) const;
    QStringList expandedVendorFolders() const;

    QLibrary m_library;
    QString m_path;
    QString m_error;
    bool m_loaded = false;
    ProbeFunctions m_functions;
    QString m_exeDir;
    QString m_probeDir;
    QStringList m_vendorFolders;
};
