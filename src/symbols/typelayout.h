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

    // Reads the console text of a "ptype/o" answer (from "type = " or the offset header on).
    // Returns false, with nothing read, for text that is not such a layout.
    static bool read(const QString &text, QHash<QString, Member> *members);

private:
    static bool readInto(const QString &text, QHash<QString, Member> *members);
};
