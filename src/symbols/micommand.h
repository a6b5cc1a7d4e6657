#pragma once

#include <QString>
#include <QStringList>

// Builds the command lines sent to the debugger. Every argument goes through quoted(), so a
// path with blanks, quotes or backslashes (a Windows path) reaches the debugger as one
// argument, whatever it holds.
class MiCommand
{
public:
    // The argument as an MI c-string: in double quotes, with backslash, double quote and the
    // control characters escaped.
    static QString quoted(const QString &argument);

    // operation followed by each argument, quoted: line("-file-exec-and-symbols", {path}).
    static QString line(const QString &operation, const QStringList &arguments = {});

    // -data-evaluate-expression "expression"
    static QString evaluate(const QString &expression);

    // -interpreter-exec console "command": a console command (such as ptype) whose console
    // output is the answer, with the result record of an MI command.
    static QString console(const QString &command);

    // A console command as a plain command line ("ptype (x)"): the debugger reads the rest of
    // the line as the command, so it needs no quoting, and the line is far shorter than
    // console()'s, which matters because the debugger reads its input one byte per system
    // call. The reply holds the same console output and result record as console()'s, after
    // the echo of the command on the log stream ("&\"ptype (x)\\n\""). A command that holds
    // a line break or starts with "-" (an MI operation) cannot go as a line of its own: it is
    // sent as console() sends it.
    static QString cliLine(const QString &command);

    // The expression an evaluate() or the console command a console() line carries, unquoted;
    // empty (and *ok false) for any other line.
    static QString evaluatedExpression(const QString &line, bool *ok = nullptr);
    static QString consoleCommand(const QString &line, bool *ok = nullptr);
    // The console command a cliLine() or a console() line carries; empty (and *ok false) for
    // an MI operation or an empty line.
    static QString anyConsoleCommand(const QString &line, bool *ok = nullptr);
};
