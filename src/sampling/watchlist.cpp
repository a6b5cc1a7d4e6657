/*
 * Keeps the watched expressions in the user's order, with at most one entry per normalized
 * expression as long as entries come in through add(). Entries are addressed by position, so an
 * index goes stale after a removal or a move.
 */
#include "watchlist.h"

#include "symbols/expressionresolver.h"
#include "symbols/variableresolver.h"

int WatchList::indexOf(const QString &expression) const
{
    // Both sides are normalized, while the stored text stays as typed.
    const QString key = VariableResolver::normalized(expression);
    for (int i = 0; i < m_entries.size(); ++i) {
        if (VariableResolver::normalized(m_entries.at(i).expression) == key)
            return i;
    }
    return -1;
}

bool WatchList::add(const WatchEntry &entry)
{
    if (indexOf(entry.expression) >= 0)
        return false;
    m_entries.append(entry);
    return true;
}

void WatchList::remove(int index)
{
    // An index out of range, such as the -1 of a failed indexOf, changes nothing.
    if (index >= 0 && index < m_entries.size())
        m_entries.remove(index);
}

bool WatchList::move(int from, int to)
{
    if (from < 0 || from >= m_entries.size() || to < 0 || to >= m_entries.size())
        return false;
    // Moving 0 to 2 turns A, B, C into B, C, A.
    m_entries.move(from, to);
    return true;
}

void WatchList::setColour(int index, const QColor &colour)
{
    if (index >= 0 && index < m_entries.size())
        m_entries[index].colour = colour;
}

void WatchList::setChecked(int index, bool checked)
{
    if (index >= 0 && index < m_entries.size())
        m_entries[index].checked = checked;
}

WatchEntry WatchEntry::fromResolution(const ExpressionResolution &resolution)
{
    WatchEntry entry;
    entry.expression = resolution.expression;
    entry.typeName = resolution.typeName;
    entry.address = resolution.address;
    entry.size = resolution.size;
    entry.type = resolution.type;
    return entry;
}
