/*
 * Finds fixtures and stored data through folders set at compile time, and turns tool output and
 * expected files into values that tests can compare. nmSymbols builds an address table from an
 * ELF, and expectedTree uses such a table to fill the placeholders of a tree file. Both cut their
 * input with lines(). Failures come back as empty values or as a line of text.
 */
#include "symboltestsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace SymbolTestSupport {

QString fixturePath(const QString &name)
{
    return QStringLiteral(TENLARIX_FIRMWARE_DIR "/") + name + QStringLiteral(".elf");
}

QString capturedReply(const QString &fileName)
{
    QFile file(QStringLiteral(TENLARIX_SOURCE_DIR "/tests/symbols/data/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QHash<QString, quint32> nmSymbols(const QString &elfPath)
{
    QHash<QString, quint32> symbols;
    QProcess nm;
    nm.start(QStringLiteral("arm-none-eabi-nm"), {QStringLiteral("-l"), elfPath});
    // A tool that cannot be started ends here too, since waitForFinished then returns false.
    if (!nm.waitForFinished(30000) || nm.exitCode() != 0)
        return symbols;
    // "000090a0 d counter\t/path/static_a.c:4"
    static const QRegularExpression line(
        QStringLiteral("^([0-9a-fA-F]+) \\w (\\S+)(?:\\t(.*):\\d+)?$"));
    for (const QString &text : lines(QString::fromLocal8Bit(nm.readAllStandardOutput()))) {
        const QRegularExpressionMatch m = line.match(text);
        // Undefined symbols are listed without an address, so they do not match and are skipped.
        if (!m.hasMatch())
            continue;
        const quint32 address = m.captured(1).toUInt(nullptr, 16);
        // insert replaces an earlier entry: of several statics with one name, the plain name keeps
        // the address listed last.
        symbols.insert(m.captured(2), address);
        if (!m.captured(3).isEmpty())
            symbols.insert(m.captured(2) + QLatin1Char('@') + QFileInfo(m.captured(3)).fileName(),
                           address);
    }
    return symbols;
}

QStringList expectedTree(const QString &fileName, const QHash<QString, quint32> &symbols)
{
    QFile file(QStringLiteral(TENLARIX_SOURCE_DIR "/tests/symbols/expected/") + fileName);
    // The message takes the place of the tree, so the comparison fails and shows the path.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + file.fileName()};
    static const QRegularExpression placeholder(
        QStringLiteral("@([\\w.@]+?)(?:\\+(\\d+))?(?=\\t|$)"));
    QStringList out;
    for (QString line : lines(QString::fromUtf8(file.readAll()))) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        line.replace(QLatin1String("$FIXTURES"),
                     QLatin1String(TENLARIX_SOURCE_DIR "/firmware/fixtures"));
        const QRegularExpressionMatch m = placeholder.match(line);
        // Only the first placeholder of a line is resolved. With buf at 0x916c, "@buf+16" becomes
        // "0000917c"; without an offset the empty capture converts to 0.
        if (m.hasMatch()) {
            const QString symbol = m.captured(1);
            QString address = QStringLiteral("@") + symbol + QStringLiteral("?");
            if (symbols.contains(symbol)) {
                const quint32 value = symbols.value(symbol) + m.captured(2).toUInt();
                address = QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
            }
            line = line.left(m.capturedStart(0)) + address + line.mid(m.capturedEnd(0));
        }
        out.append(line);
    }
    return out;
}

QStringList lines(const QString &text)
{
    QStringList out = text.split(QLatin1Char('\n'));
    // Only one empty entry goes: "a\n\n" gives "a" and "", and an empty text gives no lines.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace SymbolTestSupport
