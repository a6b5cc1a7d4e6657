#pragma once

#include <QString>

// Where the server's socket lives and who may reach it. By default in a folder of the user's
// own ($XDG_RUNTIME_DIR/tenlarix, mode 0700) as tenlarix-PID.sock (mode 0600), with the link
// tenlarix.sock beside it pointing at the socket of the server that started last.
class RpcSocketPath
{
public:
    // Longest socket path the system takes (the size of sun_path less its terminating NUL).
    static constexpr int MaxPathBytes = 107;

    // $XDG_RUNTIME_DIR/tenlarix; without that variable, tenlarix-UID in the temporary folder.
    static QString defaultFolder();
    // defaultFolder()/tenlarix-PID.sock for this process.
    static QString defaultPath();
    // The link to the newest server's socket in folder.
    static QString newestLink(const QString &folder);

    // Creates folder for the user alone (0700), or checks an existing one: a real folder (no
    // link) owned by the user, then made 0700.
    static bool prepareFolder(const QString &folder, QString &error);
    // Checks that a socket can be made at path: not too long, and no file there except a
    // socket nobody listens on any more (removed). A live server there is an error.
    static bool clearPath(const QString &path, QString &error);
    // Points the newest link of socketPath's folder at it (replacing the link in one step).
    static bool pointNewestAt(const QString &socketPath, QString &error);
    // Removes the newest link of socketPath's folder while it still points at socketPath.
    static void removeNewestIfAt(const QString &socketPath);
};
