/*
 * Looks up an expression in the variable tree and copies what the found row shows into a sample
 * channel. The row's cells hold display text, so size and address are parsed back from it, while
 * expression and sample type come from item roles. A list is resolved one expression at a time
 * through the same lookup, and an entry can be turned into the JSON object a client gets. The
 * model is held by reference and must outlive the resolver, and an entry's row index is good while
 * the tree is not rebuilt.
 */
#include "rpcexpressionresolver.h"

#include "sampling/checkedchannels.h"
#include "sampling/valuetype.h"
#include "symbols/variableresolver.h"
#include "symbols/variabletreebuilder.h"

#include <QJsonArray>
#include <QStandardItemModel>

using Tree = VariableTreeBuilder;

RpcExpressionResolver::RpcExpressionResolver(const QStandardItemModel &model)
    : m_model(model)
{
}

bool RpcExpressionResolver::resolve(const QString &expression, Entry &entry, RpcError &error) const
{
    const VariableResolver::Resolution r = VariableResolver(m_model).resolve(expression);
    if (r.result != VariableResolver::Result::Found) {
        QJsonObject data;
        data.insert(QStringLiteral("reason"), r.reason);
        data.insert(QStringLiteral("closeMatches"), QJsonArray::fromStringList(r.closeMatches));
        error = RpcError(RpcError::BadExpression, r.reason, data);
        return false;
    }
    // The found index is in the name column; the other columns of the same row are reached from it
    // as siblings.
    const QModelIndex name = r.nameIndex;
    auto cell = [&](int column) { return name.siblingAtColumn(column).data().toString(); };
    entry.row = name;
    entry.channel = SampleChannel();
    entry.channel.name = cell(Tree::NameColumn);
    entry.channel.expression = name.data(Tree::ExpressionRole).toString();
    entry.channel.typeName = cell(Tree::TypeColumn);
    entry.channel.size = sizeFromText(cell(Tree::SizeColumn));
    entry.channel.address = addressFromText(cell(Tree::AddressColumn));
    // The type stored with the row wins; without one it is derived from the C type text in the
    // type column.
    const QVariant sampleType = name.data(Tree::SampleTypeRole);
    entry.channel.type = sampleType.isValid() ? ValueType(sampleType.toInt())
                                              : valueTypeFromTypeText(entry.channel.typeName);
    return true;
}

bool RpcExpressionResolver::resolveAll(const QStringList &expressions, QList<Entry> &entries,
                                       RpcError &error) const
{
    entries.clear();
    for (const QString &expression : expressions) {
        Entry entry;
        if (!resolve(expression, entry, error))
            return false;
        // Rows are compared, not texts, so two spellings that lead to the same row also count as a
        // duplicate. On failure entries still holds those resolved before, so the caller must go
        // by the return value.
        for (const Entry &earlier : entries) {
            if (earlier.row == entry.row) {
                error = RpcError(RpcError::BadExpression,
                                 QStringLiteral("%1 is given twice").arg(expression));
                return false;
            }
        }
        entries << entry;
    }
    return true;
}

QJsonObject RpcExpressionResolver::describe(const Entry &entry)
{
    const SampleChannel &c = entry.channel;
    QJsonObject object;
    object.insert(QStringLiteral("expression"), c.expression);
    object.insert(QStringLiteral("name"), c.name);
    object.insert(QStringLiteral("type"), c.typeName);
    object.insert(QStringLiteral("size"), c.size);
    // JSON numbers are doubles, which hold integers up to 2^53 exactly, so a 32-bit address keeps
    // its value.
    object.insert(QStringLiteral("address"), double(c.address));
    object.insert(QStringLiteral("sampleType"), valueTypeName(c.type));
    return object;
}
