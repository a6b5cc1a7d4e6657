#pragma once

#include "valuetype.h"

#include <QColor>
#include <QString>
#include <QVector>

struct ExpressionResolution;

// One expression the user watches: where the debugger found it and how it is sampled.
struct WatchEntry
{
    QString expression; // as typed; also the channel's name
    QString typeName; // the declared type
    quint32 address = 0;
    int size = 0;
    ValueType type = TYPE_UNKNOWN;
    QColor colour; // the graph's colour; invalid: the colour of its place
    bool checked = true; // sampled at the next start

    // The entry of an expression the debugger resolved (colour and tick at their defaults).
    static WatchEntry fromResolution(const ExpressionResolution &resolution);
};

// The ordered list of watched expressions. The channel table is built from the ticked entries
// at each start, so an entry removed, moved or recoloured here takes effect then.
class WatchList
{
public:
    const QVector<WatchEntry> &entries() const { return m_entries; }
    int size() const { return m_entries.size(); }
    const WatchEntry &at(int index) const { return m_entries.at(index); }

    // The index of the entry of expression (blanks ignored), or -1.
    int indexOf(const QString &expression) const;
    // Appends entry unless its expression is watched already; returns whether it was added.
    bool add(const WatchEntry &entry);
    void remove(int index);
    // Moves the entry at from to the place to; false when either is out of range.
    bool move(int from, int to);
    void setColour(int index, const QColor &colour);
    void setChecked(int index, bool checked);
    void clear() { m_entries.clear(); }

private:
    QVector<WatchEntry> m_entries;
};
