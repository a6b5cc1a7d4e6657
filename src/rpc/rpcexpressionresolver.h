#pragma once

#include "rpcerror.h"
#include "sampling/samplechannel.h"

#include <QJsonObject>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QVector>

class QStandardItemModel;

// Turns a script's expressions into what can be sampled: the one place where the server asks
// what an expression stands for. Today an expression must name a watchable row of the variable
// tree (a variable, a member path, an array element), as tenlarix-cli capture --var accepts it.
class RpcExpressionResolver
{
public:
    struct Entry
    {
        QModelIndex row; // the tree row's name-column index
        SampleChannel channel; // what sampling the expression takes (no value item)
    };

    explicit RpcExpressionResolver(const QStandardItemModel &model);

    // The entry for expression, or false with a BadExpression error whose data holds the
    // reason ("reason") and watchable rows with a close name ("closeMatches").
    bool resolve(const QString &expression, Entry &entry, RpcError &error) const;
    // Every expression resolved, in the order given; false at the first that does not resolve
    // or names a row an earlier one named.
    bool resolveAll(const QStringList &expressions, QList<Entry> &entries, RpcError &error) const;

    // The entry as a call's result: expression, name, type, size, address, sampleType.
    static QJsonObject describe(const Entry &entry);

private:
    const QStandardItemModel &m_model;
};
