#pragma once

#include <QColor>
#include <QString>
#include <QVector>

// A workspace: the watch list of a symbol file with the view and link settings it was used
// with, kept as a JSON file. It is read and written whole; nothing in it touches the settings
// file.
struct Workspace
{
    struct Row
    {
        QString expression;
        QColor colour; // invalid: the colour of its place
        bool checked = true;
        bool typed = false; // an expression of the watch list, not a row of the tree
    };

    QString symbolFile; // absolute path
    QVector<Row> rows; // the watched rows by expression, in order
    bool showHex = true; // display base of the values
    int windowPoints = 0; // samples the plot shows while sampling; 0: not given
    // Link settings; empty or 0: not given.
    QString linkType;
    int linkSpeed = 0;
    QString core;
    QString gdbServer;
    bool gdbHalt = false;

    // The JSON text of the workspace for a file at path: the symbol file relative to the
    // file's folder when it lies in that folder or below, else absolute.
    QByteArray toJson(const QString &path) const;
    // Reads the JSON text of a file at path (relative symbol files are taken from its folder).
    // False, with *error telling why, for a text that is no workspace.
    static bool fromJson(const QByteArray &json, const QString &path, Workspace *workspace,
                         QString *error);

    // Writes the workspace to path (atomically). False, with *error, when it cannot be written.
    bool save(const QString &path, QString *error) const;
    // Reads the workspace file at path.
    static bool load(const QString &path, Workspace *workspace, QString *error);

    // The file that keeps the last watch list of a symbol file: in the folder of the settings
    // file (the user's configuration folder for an installed program), named after a digest
    // of the symbol file's absolute path.
    static QString automaticPath(const QString &symbolFile);
};
