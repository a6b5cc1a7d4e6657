#pragma once

#include <QString>

// The debugger's answer to "ptype" for a member, read from its answer about the structure or
// union that holds the member, where that text shows enough of the member's type (C types
// only):
//   - a union or structure written out in place ("union {...} u;") is printed there whole,
//     one level deeper: unless it holds a type written out in place itself (which that level
//     abbreviates as "{...}"), its own answer is that block, indented as a type of its own;
//   - an anonymous enumeration ("enum {A, B} level;") is printed with its enumerators: its
//     answer is that text;
//   - a named enumeration ("enum mode mode;") is printed by name only: the answer names it
//     without its enumerators ("type = enum mode"). The type analysis reads nothing else from
//     an enumeration's answer than that it is one (its rows are sampled as the unsigned
//     integer of their size, which the size question gives).
// Members of anonymous unions and structures count as members of the type holding them.
// Arrays, pointers, bit fields and named types of any other kind are not read: their answer
// is the debugger's to give.
class MemberTypeAnswer
{
public:
    // The console text of the answer about member (its name without dimensions) from the
    // console text of the answer about its parent (from "type = " on); empty where it cannot
    // be read. *whole (when given) tells whether the text is the debugger's own, character for
    // character, rather than an enumeration named without its enumerators.
    static QString read(const QString &parentText, const QString &member, bool *whole = nullptr);
};
