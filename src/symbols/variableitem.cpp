/*
 * Keeps one variable row's values in members and serves their roles from there, while the other
 * roles, such as name and check state, go to QStandardItem's storage. The constructor copies them
 * from the VariableInfo; later reads and writes go through data and setData.
 */
#include "variableitem.h"

#include "variabletreebuilder.h"

VariableItem::VariableItem(const VariableInfo &var)
    : QStandardItem(var.displayName)
    , m_expression(var.expression)
    , m_typeName(var.typeName)
    , m_size(var.size)
    , m_address(var.address)
{
    // A row that fails this test gets no check box and keeps m_sampleType at -1.
    if (VariableTreeBuilder::isWatchable(var)) {
        setCheckable(true);
        setCheckState(Qt::Unchecked);
        m_sampleType = int(var.sampleType);
    }
}

QVariant VariableItem::data(int role) const
{
    switch (role) {
    case VariableTreeBuilder::ExpressionRole:
        return m_expression;
    case VariableTreeBuilder::TypeRole:
        return m_typeName;
    case VariableTreeBuilder::SizeRole:
        return m_size;
    case VariableTreeBuilder::AddressRole:
        return m_address;
    case VariableTreeBuilder::SampleTypeRole:
        // -1 reads back as an invalid QVariant, like a role that was never set; setData maps an
        // invalid value back to -1.
        return m_sampleType < 0 ? QVariant() : QVariant(m_sampleType);
    default:
        return QStandardItem::data(role);
    }
}

void VariableItem::setData(const QVariant &value, int role)
{
    switch (role) {
    case VariableTreeBuilder::ExpressionRole:
        m_expression = value.toString();
        break;
    case VariableTreeBuilder::TypeRole:
        m_typeName = value.toString();
        break;
    case VariableTreeBuilder::SizeRole:
        m_size = value.toInt();
        break;
    case VariableTreeBuilder::AddressRole:
        m_address = value.toUInt();
        break;
    case VariableTreeBuilder::SampleTypeRole:
        m_sampleType = value.isValid() ? value.toInt() : -1;
        break;
    default:
        // QStandardItem reports its own changes, so this path returns before the signal below.
        QStandardItem::setData(value, role);
        return;
    }
    // The base class does not see writes to the members, so views learn of them only through this
    // call.
    emitDataChanged();
}
