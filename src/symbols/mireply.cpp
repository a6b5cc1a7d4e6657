/*
 * Takes debugger output apart: first as bytes, where escaped UTF-8 is joined again, then as text,
 * where records, strings and nested values are read. The text readers pass offsets into the whole
 * reply to one line walker and move a cursor forward. Quoted content goes through a single string
 * reader, so quotes, commas and braces inside strings do not disturb the structure around them.
 * The result readers skip an optional numeric token and stop at the first line that then has "^".
 * Unfinished escapes are held by the caller between chunks, not here.
 */
#include "mireply.h"

#include <cstring>

namespace {

// Calls f(lineStart, lineEnd) for each line of text, without the line end ("\n" or "\r\n").
template<typename F> void forEachLine(const QString &text, F f)
{
    int start = 0;
    const int size = text.size();
    while (start < size) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        // Worked out before end is clamped, so a last line without a line end is still handed over
        // and the loop then finishes. Empty text gives no call at all.
        const int next = end < 0 ? size : end + 1;
        if (end < 0)
            end = size;
        int stop = end;
        // The check against start keeps an empty line from looking at a character before it.
        if (stop > start && text.at(stop - 1) == QLatin1Char('\r'))
            --stop;
        // f returns false to end the walk, which is how the result readers stop at the first
        // result record.
        if (!f(start, stop))
            return;
        start = next;
    }
}

// Reads one MI value (c-string, tuple or list) at text[*pos], up to stop.
bool readValue(const QString &text, int *pos, int stop, QVariant *value);

// Reads "name=value" at text[*pos]; a list element may also be a bare value (empty name).
bool readResult(const QString &text, int *pos, int stop, QString *name, QVariant *value)
{
    // The scan for a name also stops at quotes, brackets and commas, so the "=" inside a bare
    // "a=b" string is not taken for the end of a name.
    const int start = *pos;
    int i = start;
    while (i < stop && text.at(i) != QLatin1Char('=') && text.at(i) != QLatin1Char('"') &&
           text.at(i) != QLatin1Char('{') && text.at(i) != QLatin1Char('[') &&
           text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char('}') &&
           text.at(i) != QLatin1Char(']'))
        ++i;
    if (i < stop && text.at(i) == QLatin1Char('=')) {
        *name = text.mid(start, i - start);
        *pos = i + 1;
    } else {
        name->clear();
        *pos = start;
    }
    return readValue(text, pos, stop, value);
}

// Calls itself through readResult() for nested values. After a failure *pos can be anywhere from
// the start of the value on, so it must not be used to go on reading.
bool readValue(const QString &text, int *pos, int stop, QVariant *value)
{
    if (*pos >= stop)
        return false;
    const QChar open = text.at(*pos);
    if (open == QLatin1Char('"')) {
        bool ok = false;
        const QString s = MiReply::readCString(text, pos, &ok);
        *value = s;
        // The string reader knows nothing of stop and may find its closing quote on a later line;
        // such a string is refused.
        return ok && *pos <= stop;
    }
    if (open != QLatin1Char('{') && open != QLatin1Char('['))
        return false;
    const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : QLatin1Char(']');
    QVariantMap map;
    QVariantList list;
    ++*pos;
    bool first = true;
    while (*pos < stop) {
        if (text.at(*pos) == close) {
            ++*pos;
            if (open == QLatin1Char('{'))
                *value = map;
            else
                *value = list;
            return true;
        }
        // Each element but the first needs a comma before it. A comma just before the closing
        // bracket fails, because the bracket is then read as the start of a value.
        if (!first) {
            if (text.at(*pos) != QLatin1Char(','))
                return false;
            ++*pos;
        }
        first = false;
        QString name;
        QVariant element;
        if (!readResult(text, pos, stop, &name, &element))
            return false;
        // In a tuple a repeated name keeps the last value. A list drops the names, so several
        // results of the same name all stay, in order.
        if (open == QLatin1Char('{'))
            map.insert(name, element);
        else
            list.append(element);
    }
    // The closing bracket did not come before stop: the value is cut off.
    return false;
}

int octalDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('7')) ? c.unicode() - '0' : -1;
}

} // namespace

QString MiReply::completeOutputText(const QByteArray &output)
{
    QByteArray carry;
    QByteArray text = joinEscapedBytes(output, &carry);
    // The empty chunk flushes, so an escape cut off at the very end, such as a lone backslash, is
    // kept as text and not lost.
    text += joinEscapedBytes(QByteArray(), &carry);
    return QString::fromUtf8(text);
}

QByteArray MiReply::joinEscapedBytes(const QByteArray &chunk, QByteArray *carry)
{
    const QByteArray in = *carry + chunk;
    // Only the end of the output may be passed as an empty chunk: in the middle it would flush an
    // escape whose remaining digits are still to come.
    const bool flush = chunk.isEmpty();
    carry->clear();
    QByteArray out;
    out.reserve(in.size());
    const int n = in.size();
    int i = 0;
    while (i < n) {
        const char c = in.at(i);
        if (c != '\\') {
            // The run up to the next escape goes over as it is.
            const char *run = in.constData() + i;
            const auto *escape = static_cast<const char *>(std::memchr(run, '\\', size_t(n - i)));
            const int length = escape ? int(escape - run) : n - i;
            out.append(run, length);
            i += length;
            continue;
        }
        // A backslash at the end cannot be judged without its next character: it waits in carry,
        // or goes out as it is when nothing follows.
        if (i + 1 >= n) {
            if (flush)
                out += c;
            else
                *carry = in.mid(i);
            break;
        }
        const char d = in.at(i + 1);
        // Taking both characters at once matters for an escaped backslash before digits: in \\303
        // the second backslash must not start an octal escape.
        if (d < '0' || d > '7') {
            // \\, \", \n and the like: copied as they are, as a pair.
            out += c;
            out += d;
            i += 2;
            continue;
        }
        int j = i + 1;
        int value = 0;
        // At most three digits belong to the escape. \303 gives 3 * 64 + 0 * 8 + 3 = 195, or 0xc3,
        // and goes out as that one byte.
        while (j < n && j < i + 4 && in.at(j) >= '0' && in.at(j) <= '7')
            value = value * 8 + (in.at(j++) - '0');
        if (j == n && j < i + 4 && !flush) {
            *carry = in.mid(i); // the escape may go on in the next chunk
            break;
        }
        // Values below 0x80 stay escaped: \042 is a double quote, and as a raw byte it would end
        // the string it stands in. Values above 0xff, such as \777, do not fit a byte and stay as
        // text.
        if (value >= 0x80 && value <= 0xff)
            out += char(value);
        else
            out += in.mid(i, j - i);
        i = j;
    }
    return out;
}

QString MiReply::readCString(const QString &text, int *pos, bool *ok)
{
    QString out;
    int i = *pos;
    const int size = text.size();
    if (ok)
        *ok = false;
    // Without an opening quote *pos is left where it was.
    if (i >= size || text.at(i) != QLatin1Char('"'))
        return out;
    ++i;
    // The debugger escapes non-ASCII bytes of its own output as octal sequences; collect them
    // as bytes and decode them as UTF-8 together.
    QByteArray pendingBytes;
    // Has to run before anything else is added to out, or the bytes would end up behind later
    // text. For \303\251 both bytes are collected and decoded as one character; decoded one by
    // one, neither would be valid UTF-8.
    auto flushBytes = [&]() {
        if (!pendingBytes.isEmpty()) {
            out += QString::fromUtf8(pendingBytes);
            pendingBytes.clear();
        }
    };
    while (i < size) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            flushBytes();
            *pos = i + 1;
            if (ok)
                *ok = true;
            return out;
        }
        if (c != QLatin1Char('\\')) {
            // A run of plain characters goes over at once.
            flushBytes();
            int end = i + 1;
            while (end < size && text.at(end) != QLatin1Char('"') &&
                   text.at(end) != QLatin1Char('\\'))
                ++end;
            out.append(text.constData() + i, end - i);
            i = end;
            continue;
        }
        // A backslash as the last character leaves the string unterminated, so this goes to the
        // failure end below.
        if (i + 1 >= size)
            break;
        const QChar e = text.at(i + 1);
        i += 2;
        if (octalDigit(e) >= 0) {
            // Up to two more digits follow, so \1234 is the byte 0123 and then a plain "4". The
            // mask keeps the low eight bits of values above 0377.
            int value = octalDigit(e);
            for (int n = 0; n < 2 && i < size && octalDigit(text.at(i)) >= 0; ++n, ++i)
                value = value * 8 + octalDigit(text.at(i));
            pendingBytes.append(char(value & 0xff));
            continue;
        }
        flushBytes();
        switch (e.unicode()) {
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 'a':
            out += QLatin1Char('\a');
            break;
        case 'b':
            out += QLatin1Char('\b');
            break;
        case 'f':
            out += QLatin1Char('\f');
            break;
        case 'v':
            out += QLatin1Char('\v');
            break;
        case 'e':
            out += QChar(0x1b);
            break;
        default:
            // \" \\ \' and anything unknown stand for the character itself.
            out += e;
            break;
        }
    }
    // No closing quote was found: the text read so far is returned and *pos goes to the end, but
    // *ok stays false. Callers that pass no ok can't tell this from a complete string.
    flushBytes();
    *pos = size;
    return out;
}

QStringList MiReply::streamRecords(const QString &reply, QChar kind)
{
    QStringList records;
    forEachLine(reply, [&](int start, int stop) {
        if (stop - start >= 2 && reply.at(start) == kind &&
            reply.at(start + 1) == QLatin1Char('"')) {
            int pos = start + 1;
            bool ok = false;
            const QString content = readCString(reply, &pos, &ok);
            // A closing quote beyond stop belongs to another line, so this record is unterminated
            // and is left out.
            if (ok && pos <= stop)
                records.append(content);
        }
        return true;
    });
    return records;
}

QString MiReply::streamText(const QString &reply, QChar kind)
{
    return streamRecords(reply, kind).join(QString());
}

QString MiReply::resultClass(const QString &reply)
{
    QString cls;
    forEachLine(reply, [&](int start, int stop) {
        int i = start;
        while (i < stop && reply.at(i).isDigit())
            ++i; // optional command token
        if (i < stop && reply.at(i) == QLatin1Char('^')) {
            int end = i + 1;
            while (end < stop && reply.at(end) != QLatin1Char(','))
                ++end;
            // For 12^done,value="8" the "^" is at 2 and the comma at 7, so the class is the 4
            // characters from 3 on.
            cls = reply.mid(i + 1, end - i - 1);
            return false;
        }
        return true;
    });
    return cls;
}

QString MiReply::resultField(const QString &reply, const QString &name, bool *found)
{
    QString value;
    bool have = false;
    forEachLine(reply, [&](int start, int stop) {
        int i = start;
        while (i < stop && reply.at(i).isDigit())
            ++i;
        if (i >= stop || reply.at(i) != QLatin1Char('^'))
            return true;
        // Walk the top-level fields: name=value pairs separated by commas.
        while (i < stop && reply.at(i) != QLatin1Char(','))
            ++i;
        while (i < stop && reply.at(i) == QLatin1Char(',')) {
            ++i;
            const int nameStart = i;
            while (i < stop && reply.at(i) != QLatin1Char('='))
                ++i;
            if (i >= stop)
                break;
            const QStringRef fieldName = reply.midRef(nameStart, i - nameStart);
            ++i;
            if (i < stop && reply.at(i) == QLatin1Char('"')) {
                bool ok = false;
                const QString content = readCString(reply, &i, &ok);
                if (!ok)
                    break;
                // The first field of that name wins. A tuple or list under the name is passed over
                // below, so it counts as not found.
                if (fieldName == name) {
                    value = content;
                    have = true;
                    break;
                }
            } else {
                // A tuple or list: skip it with its nesting and quoted strings.
                int depth = 0;
                // Strings are read whole, so a bracket or comma inside them does not count. The
                // skip ends at the first comma outside any nesting, which is where the outer loop
                // expects to be.
                while (i < stop) {
                    const QChar c = reply.at(i);
                    if (c == QLatin1Char('"')) {
                        readCString(reply, &i);
                        continue;
                    }
                    if (c == QLatin1Char('{') || c == QLatin1Char('['))
                        ++depth;
                    else if (c == QLatin1Char('}') || c == QLatin1Char(']'))
                        --depth;
                    else if (c == QLatin1Char(',') && depth == 0)
                        break;
                    ++i;
                }
            }
        }
        // Ends the walk even when the field is missing: later result records are not searched.
        return false;
    });
    if (found)
        *found = have;
    return value;
}

QVariantMap MiReply::resultFields(const QString &reply, bool *ok)
{
    QVariantMap fields;
    bool read = false;
    forEachLine(reply, [&](int start, int stop) {
        int i = start;
        while (i < stop && reply.at(i).isDigit())
            ++i;
        if (i >= stop || reply.at(i) != QLatin1Char('^'))
            return true;
        while (i < stop && reply.at(i) != QLatin1Char(','))
            ++i;
        // A record with a class only, such as ^done, is a good read with no fields.
        read = true;
        while (read && i < stop) {
            ++i; // the comma before each field
            QString name;
            QVariant value;
            // A bare value is allowed inside a list but not at the top level, hence the test for a
            // name.
            read = readResult(reply, &i, stop, &name, &value) && !name.isEmpty();
            if (read)
                fields.insert(name, value);
            // Right after a value only the end of the line or a comma is accepted. On a failure
            // the fields read before it are still returned, so *ok has to be checked before the
            // map is taken as complete.
            read = read && (i == stop || reply.at(i) == QLatin1Char(','));
        }
        return false;
    });
    if (ok)
        *ok = read;
    return fields;
}
