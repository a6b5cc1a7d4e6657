/*
 * Looks up a typed expression among the rows of the variable tree and explains the outcome. The
 * constructor flattens the tree once into m_rows, in display order, with the comparison keys
 * ready. resolve tries the full keys first, then the keys without file scope, and finally asks
 * closeMatches for suggestions; described turns a matched row into a result. The rows hold plain
 * QModelIndex values, so the model must outlive the resolver and keep its rows unchanged while it
 * is in use.
 */
#include "variableresolver.h"

#include "variabletreebuilder.h"

#include <QStandardItemModel>

#include <algorithm>
#include <vector>

namespace {

using Tree = VariableTreeBuilder;

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// just two rows of the usual table: "sped" to "speed" gives 1.
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> previous(static_cast<size_t>(b.size()) + 1);
    std::vector<int> current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = int(j);
    for (int i = 1; i <= a.size(); ++i) {
        // Turning the first i characters of a into an empty string takes i deletions.
        current[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int substitution = previous[size_t(j - 1)] + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            current[size_t(j)] =
                std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1, substitution});
        }
        // The finished row becomes previous, which is why the result is read from there. With an
        // empty a the loop never runs and the result is b's length.
        std::swap(previous, current);
    }
    return previous.back();
}

// How far a row's expression is from what the user typed; a row whose path ends with the
// typed name ("speed" for "motor.speed") counts as close whatever its length.
int closeness(const QString &given, const QString &candidate)
{
    // By edit distance "speed" would be 6 away from "motor.speed", beyond the limit closeMatches
    // sets. The last two tests do the same for a parent's name: "motor" is close to "motor.speed"
    // and "motor[2]".
    if (candidate.endsWith(QLatin1Char('.') + given) ||
        candidate.endsWith(QLatin1String("->") + given) ||
        candidate.startsWith(given + QLatin1Char('.')) ||
        candidate.startsWith(given + QLatin1Char('[')))
        return 1;
    return editDistance(given, candidate);
}

QString scopeStripped(const QString &key)
{
    // A file-scoped static reads 'path/file.c'::name.
    const int scope = key.lastIndexOf(QLatin1String("'::"));
    // The offset 3 skips the closing quote and "::", so 'a.c'::cnt gives cnt. A quoted C++ name
    // such as 'T<1,2>::value' has no quote before its "::" and stays whole.
    return key.startsWith(QLatin1Char('\'')) && scope > 0 ? key.mid(scope + 3) : key;
}

} // namespace

VariableResolver::VariableResolver(const QStandardItemModel &model)
{
    // A stack replaces recursion. Rows are pushed last to first, so they come off in display
    // order, each parent before its children.
    std::vector<QModelIndex> pending;
    for (int row = model.rowCount() - 1; row >= 0; --row)
        pending.push_back(model.index(row, Tree::NameColumn));
    while (!pending.empty()) {
        const QModelIndex index = pending.back();
        pending.pop_back();
        const QVariant expression = index.data(Tree::ExpressionRole);
        // File rows carry no expression and get no entry, but their children are still visited.
        if (expression.isValid()) {
            Row row;
            row.nameIndex = index;
            row.expression = expression.toString();
            row.key = normalized(row.expression);
            row.bareKey = scopeStripped(row.key);
            m_rows.append(row);
        }
        for (int child = model.rowCount(index) - 1; child >= 0; --child)
            pending.push_back(model.index(child, Tree::NameColumn, index));
    }
}

QString VariableResolver::normalized(const QString &expression)
{
    QString key;
    key.reserve(expression.size());
    for (QChar c : expression) {
        if (!c.isSpace())
            key.append(c);
    }
    return key;
}

// The order of the tests matters: a structure without a known address is reported as a structure,
// since naming a member is the useful advice there.
VariableResolver::Resolution VariableResolver::described(const Row &row, const QString &given)
{
    Resolution resolution;
    resolution.nameIndex = row.nameIndex;
    const QStandardItemModel *model =
        qobject_cast<const QStandardItemModel *>(row.nameIndex.model());
    const QStandardItem *name = model->itemFromIndex(row.nameIndex);
    const QString type = row.nameIndex.siblingAtColumn(Tree::TypeColumn).data().toString();
    const QString address = row.nameIndex.siblingAtColumn(Tree::AddressColumn).data().toString();
    if (name && name->isCheckable()) {
        resolution.result = Result::Found;
    } else if (model->hasChildren(row.nameIndex)) {
        // Reached only without a check box, so a row with children counts as a structure or array
        // here.
        resolution.result = Result::Structure;
        resolution.reason = QStringLiteral("%1 is a structure or array (%2): name one of its "
                                           "members or elements")
                                .arg(given, type);
    } else if (address == Tree::addressText(0xffffffffu)) {
        // The address column is compared as text; this value reads "ffffffff".
        resolution.result = Result::NoAddress;
        resolution.reason = QStringLiteral("%1 (%2) has no known address: it lies behind a "
                                           "pointer, is a bit field, or the debugger could not "
                                           "place it")
                                .arg(given, type);
    } else {
        resolution.result = Result::NotSampleable;
        resolution.reason =
            QStringLiteral("%1 has a type that cannot be sampled: %2").arg(given, type);
    }
    return resolution;
}

VariableResolver::Resolution VariableResolver::resolve(const QString &expression) const
{
    const QString key = normalized(expression);
    // A full match wins over bare names: with a global cnt and a static 'a.c'::cnt, "cnt" finds
    // the global. Among equal keys the first row in the tree is taken.
    for (const Row &row : m_rows) {
        if (row.key == key)
            return described(row, expression);
    }
    QList<const Row *> bare;
    for (const Row &row : m_rows) {
        // Rows without a file scope have equal keys and were already compared above.
        if (row.bareKey == key && row.bareKey != row.key)
            bare.append(&row);
    }
    if (bare.size() == 1)
        return described(*bare.first(), expression);

    Resolution resolution;
    if (bare.size() > 1) {
        resolution.result = Result::Ambiguous;
        resolution.reason = QStringLiteral("%1 is defined in %2 files: give it with its file "
                                           "scope")
                                .arg(expression)
                                .arg(bare.size());
        // The suggestions are the scoped expressions to choose from. With seven definitions the
        // reason says 7 while five are listed.
        for (const Row *row : bare.mid(0, MaxCloseMatches))
            resolution.closeMatches.append(row->expression);
        return resolution;
    }
    resolution.result = Result::NotFound;
    resolution.reason = QStringLiteral("%1 is not a variable of the symbol file").arg(expression);
    resolution.closeMatches = closeMatches(key);
    return resolution;
}

QStringList VariableResolver::closeMatches(const QString &key) const
{
    // Half the key's length, but at least 2, so the 1 that closeness gives related paths is within
    // the limit: 5 characters allow 2 edits, 12 allow 6.
    const int limit = std::max(2, int(key.size()) / 2);
    std::vector<std::pair<int, int>> ranked; // (distance, row)
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows.at(i);
        const QStandardItem *name = qobject_cast<const QStandardItemModel *>(row.nameIndex.model())
                                        ->itemFromIndex(row.nameIndex);
        // Only rows that can be sampled are worth suggesting.
        if (!name || !name->isCheckable())
            continue;
        // Taking the smaller distance keeps a long file scope from hiding a static whose bare name
        // is close.
        const int distance = std::min(closeness(key, row.key), closeness(key, row.bareKey));
        if (distance <= limit)
            ranked.emplace_back(distance, i);
    }
    // The stable sort leaves rows of equal distance in tree order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList matches;
    for (size_t i = 0; i < ranked.size() && matches.size() < MaxCloseMatches; ++i)
        matches.append(m_rows.at(ranked[i].second).expression);
    return matches;
}
