#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// Reading of the GNU debugger's machine-interface (MI) output. A reply is a sequence of records,
// one a line ("\r\n" or "\n"):
//
//   output      = { stream-record | async-record | result-record | "(gdb)" }
//   stream      = ( "~" | "@" | "&" ) c-string           console, target and log streams
//   result      = [ token ] "^" class { "," name "=" value }
//   value       = c-string | tuple | list
//   c-string    = '"' { char | "\" escape } '"'         C escapes: \n \t \" \\ \r \ooo ...
//
// The functions walk the text with a cursor and never cut the front off the reply, so they stay
// linear on the large reply of "info variables".
class MiReply
{
public:
    // The debugger prints the bytes of UTF-8 text partly as they are and partly as octal escapes
    // (\233 for the bytes it counts as control characters), so a character can be split
    // between both forms. This puts the escaped bytes of 0x80 and above back as raw bytes, so
    // the output decodes as UTF-8. Other escapes stay as they are. An escape cut off at the
    // end of chunk is kept in *carry and finished with the next chunk; pass an empty chunk at
    // the end of the output to flush it.
    static QByteArray joinEscapedBytes(const QByteArray &chunk, QByteArray *carry);
    // The text of a complete piece of output (nothing carried over before or after it), its
    // escaped bytes joined as joinEscapedBytes() does, decoded as UTF-8.
    static QString completeOutputText(const QByteArray &output);

    // Reads a c-string whose opening quote is at text[*pos]; on return *pos is just past the
    // closing quote. Returns the unescaped content. *ok is false when the string does not start
    // with a quote or is not terminated (a reply cut off inside a record).
    static QString readCString(const QString &text, int *pos, bool *ok = nullptr);

    // Concatenated content of every stream record of the given kind ('~' console, '@' target,
    // '&' log), unescaped, in order. Unterminated records are left out.
    static QString streamText(const QString &reply, QChar kind);

    // The contents of the stream records of the given kind, one entry per record.
    static QStringList streamRecords(const QString &reply, QChar kind);

    // The class of the first result record ("done", "error", ...); empty when there is none.
    static QString resultClass(const QString &reply);

    // The unescaped value of the top-level c-string field name="..." of the first result record
    // (for example "value" of ^done,value="8" or "msg" of ^error,msg="..."). *found tells
    // whether the field exists.
    static QString resultField(const QString &reply, const QString &name, bool *found = nullptr);

    // Every field of the first result record, read whole: a c-string as a QString, a tuple
    // {...} as a QVariantMap, a list [...] as a QVariantList (a list of name=value results
    // keeps the values). *ok is false when there is no result record or it does not read to
    // its end (a reply cut off inside the record).
    static QVariantMap resultFields(const QString &reply, bool *ok = nullptr);
};
