/*
 * Turns debugger operations and their arguments into command lines, and reads the argument back
 * out of such lines. The builders share one escaping routine, and the readers undo it with
 * MiReply::readCString(). The two directions also share the command prefixes, so a line built here
 * is recognised by the matching reader. No state is kept between calls.
 */
#include "micommand.h"

#include "mireply.h"

#include <algorithm>

namespace {

// The trailing blank belongs to the prefix: the opening quote of the argument must follow at once,
// both when a line is built and when it is read.
const QLatin1String kEvaluate("-data-evaluate-expression ");
const QLatin1String kConsole("-interpreter-exec console ");

QString quotedTail(const QString &line, QLatin1String prefix, bool *ok)
{
    bool read = false;
    QString argument;
    if (line.startsWith(prefix)) {
        int pos = prefix.size();
        argument = MiReply::readCString(line, &pos, &read);
        // The string must end exactly where the line does. A second argument or a trailing blank
        // makes the whole line count as not read.
        read = read && pos == line.size();
    }
    if (ok)
        *ok = read;
    return read ? argument : QString();
}

// Appends argument to out as a C string, in one allocation where nothing needs an escape.
void appendQuoted(QString &out, const QString &argument)
{
    // The 2 is for the quotes. Escapes can make the text longer than this, and then the string
    // grows again.
    out.reserve(out.size() + argument.size() + 2);
    out += QLatin1Char('"');
    // Most arguments (every expression of a load) need no escape: they go over whole.
    const auto needsEscape = [](QChar c) {
        // This list has to match the cases of the switch below: a character escaped only there
        // would go out raw whenever it is the only special one.
        return c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r') || c == QLatin1Char('\t');
    };
    if (std::none_of(argument.cbegin(), argument.cend(), needsEscape)) {
        out += argument;
        out += QLatin1Char('"');
        return;
    }
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c;
            break;
        }
    }
    out += QLatin1Char('"');
}

} // namespace

QString MiCommand::quoted(const QString &argument)
{
    QString out;
    appendQuoted(out, argument);
    return out;
}

QString MiCommand::line(const QString &operation, const QStringList &arguments)
{
    // Without arguments the operation goes out unchanged; each argument adds one blank and its
    // quoted text.
    QString out = operation;
    for (const QString &argument : arguments)
        out += QLatin1Char(' ') + quoted(argument);
    return out;
}

QString MiCommand::evaluate(const QString &expression)
{
    QString out;
    out.reserve(kEvaluate.size() + expression.size() + 2);
    out += kEvaluate;
    appendQuoted(out, expression);
    return out;
}

QString MiCommand::console(const QString &command)
{
    return kConsole + quoted(command);
}

QString MiCommand::cliLine(const QString &command)
{
    // A line break would end the command early and leave the rest to be read as a second one.
    const bool oneLine =
        !command.contains(QLatin1Char('\n')) && !command.contains(QLatin1Char('\r'));
    // A line that starts with a digit would lend it to the MI token in front of it.
    const bool plain = oneLine && !command.isEmpty() && command.at(0) != QLatin1Char('-') &&
        !command.at(0).isDigit() && !command.at(0).isSpace();
    // An empty command or one with a leading blank takes the quoted form too. The test for empty
    // comes first because at(0) needs a character.
    return plain ? command : console(command);
}

QString MiCommand::evaluatedExpression(const QString &line, bool *ok)
{
    return quotedTail(line, kEvaluate, ok);
}

QString MiCommand::consoleCommand(const QString &line, bool *ok)
{
    return quotedTail(line, kConsole, ok);
}

QString MiCommand::anyConsoleCommand(const QString &line, bool *ok)
{
    bool console = false;
    const QString command = consoleCommand(line, &console);
    // The quoted form is tried first because it starts with "-" itself. When it does not match,
    // command is already empty, which is the answer for the other "-" lines.
    if (console || line.isEmpty() || line.startsWith(QLatin1Char('-'))) {
        if (ok)
            *ok = console;
        return command;
    }
    if (ok)
        *ok = true;
    return line;
}
