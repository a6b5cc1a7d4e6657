#include "watchlist.h"

#include "symbols/expressionresolver.h"
#include "symbols/variableresolver.h"

int WatchList::indexOf(const QString &expression) const
{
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
    if (index >= 0 && index < m_entries.size())
        m_entries.remove(index);
}

bool WatchList::move(int from, int to)
{
    if (from < 0 || from >= m_entries.size() || to < 0 || to >= m_entries.size())
        return false;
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

QVector<WatchList::Change> WatchList::resolveAgain(ExpressionResolver &resolver)
{
    QVector<Change> changes;
    QVector<WatchEntry> kept;
    for (const WatchEntry &entry : m_entries) {
        const ExpressionResolution r = resolver.resolve(entry.expression);
        Change change;
        change.expression = entry.expression;
        if (!r.ok()) {
            change.kind = Change::Vanished;
            change.text = QStringLiteral("%1：%2").arg(entry.expression, r.reason);
            changes << change;
            continue;
        }
        if (r.type != entry.type || r.size != entry.size) {
            change.kind = Change::TypeChanged;
            change.text = QStringLiteral("%1：类型由 %2 变为 %3")
                              .arg(entry.expression, entry.typeName, r.typeName);
            changes << change;
            continue;
        }
        WatchEntry moved = entry;
        if (r.address != entry.address) {
            change.kind = Change::Moved;
            change.text =
                QStringLiteral("%1：地址由 0x%2 变为 0x%3")
                    .arg(entry.expression, QString::asprintf("%08X", unsigned(entry.address)),
                         QString::asprintf("%08X", unsigned(r.address)));
            changes << change;
            moved.address = r.address;
        }
        moved.typeName = r.typeName;
        kept << moved;
    }
    m_entries = kept;
    return changes;
}
