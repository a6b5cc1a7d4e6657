#pragma once

#include <QHash>
#include <QString>

// The layout of a structure or union as the debugger prints it with "ptype/o": the offset and
// size of each direct member, so that the members of every variable of that type are placed
// from one answer. Members are named as TypeAnalyser::readMembers names them, without
// dimensions: members of an anonymous union or structure under their own name, a named union
// or a structure written out in place as one member. Bit fields and function pointers are left
// out (they are never asked about).
class TypeLayout
{
public:
    struct Member
    {
        qint64 offset = 0;
        qint64 size = 0;
    };

    // A layout with those of the structures and unions its members are written out as: the
    // debugger prints a named member of such a type in place, whole, at its offsets within the
    // outermost type ("struct f00_t03 {...} inner;"), so one answer gives the layout of that
    // member's type too. Arrays of them and typedef names are printed by name only.
    struct Nested
    {
        QHash<QString, Member> members;
        // By member name (as in members), with offsets from the member's own start.
        QHash<QString, Nested> nested;
    };

    // Reads the console text of a "ptype/o" answer (from "type = " or the offset header on).
    // Returns false, with nothing read, for text that is not such a layout.
    static bool read(const QString &text, QHash<QString, Member> *members);
    // The same, with the layouts of the members written out in place.
    static bool read(const QString &text, Nested *layout);

    // A layout line: the comment in front ("/*     24      |     200 */", "/*     4 */" inside
    // a union, "/*     52: 0   |       4 */" for a bit field) and the declaration after it.
    struct Line
    {
        bool hasOffset = false;
        qint64 offset = 0;
        bool hasSize = false;
        qint64 size = 0;
        QString content;
    };

private:
    static bool readInto(const QString &text, Nested *layout);
    // The block of lines that opens at first with headLine ("struct {") and closes at end:
    // its members, with offsets counted from base (the block's own start within the outermost
    // type); its nested blocks read in place.
    static bool readBlock(const QList<Line> &lines, const QStringList &contents,
                          const QString &headLine, int first, int end, qint64 base, Nested *layout);
};
