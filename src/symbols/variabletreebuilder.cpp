#include "variabletreebuilder.h"

#include "selectiveeditablemodel.h"
#include "variableitem.h"

#include <QStandardItemModel>

namespace {

// The entries below var's row: an array's elements, a structure's members, nothing else.
const QList<VariableInfo> &childEntries(const VariableInfo &var)
{
    static const QList<VariableInfo> none;
    return var.isArray ? var.elements : (var.isStruct ? var.members : none);
}

} // namespace

QStringList VariableTreeBuilder::columnHeaders()
{
    return {QStringLiteral("名称"), QStringLiteral("类型"), QStringLiteral("大小"),
            QStringLiteral("地址"), QStringLiteral("值")};
}

bool VariableTreeBuilder::isWatchable(const VariableInfo &var)
{
    return !var.isStruct && !var.isArray && var.address != VariableInfo::UnknownAddress &&
        var.sampleType != TYPE_UNKNOWN;
}

QString VariableTreeBuilder::addressText(quint32 address)
{
    static const char digits[] = "0123456789abcdef";
    QString text(8, Qt::Uninitialized);
    for (int i = 7; i >= 0; --i, address >>= 4)
        text[i] = QLatin1Char(digits[address & 0xf]);
    return text;
}

QList<int> VariableTreeBuilder::rebuildVariableTree(SelectiveEditableModel *model,
                                                    const QList<SourceFileEntry> &sourceFiles)
{
    QList<int> fileRows;
    model->removeRows(0, model->rowCount());
    for (const SourceFileEntry &file : sourceFiles) {
        // The listing parser has already turned the debugger's escaped backslashes into
        // single ones, so the name is shown as it is.
        QList<QStandardItem *> row;
        row.append(new QStandardItem(file.fileName));
        for (int c = 1; c < ColumnCount; ++c)
            row.append(new QStandardItem(QString()));
        // The file's rows are built before the file row joins the model: the model then
        // reports one inserted row per file instead of one per variable, member and element.
        for (const VariableInfo &var : file.variables)
            appendVariableRow(var, row.first());
        fileRows.append(model->rowCount());
        model->appendRow(row);
    }
    return fileRows;
}

int VariableTreeBuilder::rowCount(const VariableInfo &var)
{
    int rows = 1;
    for (const VariableInfo &child : childEntries(var))
        rows += rowCount(child);
    return rows;
}

void VariableTreeBuilder::appendVariableRow(const VariableInfo &var, QStandardItem *parent)
{
    auto *name = new VariableItem(var);
    // The other cells have no item: the model shows the type, size and address from the name's
    // roles, and the value cell gets its item when something is first written there
    // (itemFromIndex makes it). A large tree has hundreds of thousands of rows, most of them
    // never sampled; four items a row took a second to make.
    const QList<QStandardItem *> row {name, nullptr, nullptr, nullptr, nullptr};
    parent->insertRow(parent->rowCount(), row);
    for (const VariableInfo &child : childEntries(var))
        appendVariableRow(child, name);
}

namespace {

void appendRowLines(QStringList &lines, const QStandardItemModel &model, const QModelIndex &parent,
                    int depth, const QList<int> &fileRows, bool markCheckable)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex name = model.index(row, 0, parent);
        if (!parent.isValid() && fileRows.contains(row)) {
            lines.append(indent + name.data().toString());
        } else {
            QStringList cells;
            for (int c = VariableTreeBuilder::NameColumn; c <= VariableTreeBuilder::AddressColumn;
                 ++c)
                cells.append(model.index(row, c, parent).data().toString());
            if (markCheckable && (model.flags(name) & Qt::ItemIsUserCheckable))
                cells.append(QLatin1Char('[') +
                             valueTypeName(name.data(VariableTreeBuilder::SampleTypeRole).toInt()) +
                             QLatin1Char(']'));
            lines.append(indent + cells.join(QLatin1Char('\t')));
        }
        appendRowLines(lines, model, name, depth + 1, fileRows, markCheckable);
    }
}

void variableLines(const VariableInfo &var, int depth,
                   const std::function<void(const QString &line)> &line)
{
    QString text;
    text.reserve(depth * 2 + var.displayName.size() + var.typeName.size() + 24);
    text.fill(QLatin1Char(' '), depth * 2);
    text += var.displayName;
    text += QLatin1Char('\t');
    text += var.typeName;
    text += QLatin1Char('\t');
    text += QString::number(var.size);
    text += QLatin1Char('\t');
    text += VariableTreeBuilder::addressText(var.address);
    line(text);
    // The children appendVariableRow gives the row.
    for (const VariableInfo &child : childEntries(var))
        variableLines(child, depth + 1, line);
}

} // namespace

void VariableTreeBuilder::forEachTreeLine(const QList<SourceFileEntry> &sourceFiles,
                                          const std::function<void(const QString &line)> &line)
{
    for (const SourceFileEntry &file : sourceFiles) {
        line(file.fileName);
        for (const VariableInfo &var : file.variables)
            variableLines(var, 1, line);
    }
}

QStringList VariableTreeBuilder::treeLines(const QStandardItemModel &model,
                                           const QList<int> &fileRows, bool markCheckable)
{
    QStringList lines;
    appendRowLines(lines, model, QModelIndex(), 0, fileRows, markCheckable);
    return lines;
}
