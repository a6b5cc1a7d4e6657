#pragma once

#include "variableinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QStandardItem;
class QStandardItemModel;
class SelectiveEditableModel;

// Builds the rows of the variable tree from the analysed symbol data. Five columns: name,
// type, size, address, value. File rows carry only their name; variable rows carry the
// debugger expression under ExpressionRole in the name column and a check box when the entry
// can be sampled. A variable row has one item, its name's: its type, size and address are
// roles of that item, which the model shows in their columns, and its value cell gets an item
// when something is first written there.
class VariableTreeBuilder
{
public:
    // Role of the debugger expression in the name column.
    static constexpr int ExpressionRole = Qt::UserRole + 1;
    // Role of the channel index in the value column (set when sampling starts).
    static constexpr int ChannelRole = Qt::UserRole;
    // Role of the value type (a ValueType code) a ticked row is sampled as, in the name column
    // of every row with a check box. The type column shows the declared type, which for an
    // enumeration, a pointer or a typedef does not name a value type.
    static constexpr int SampleTypeRole = Qt::UserRole + 2;
    // Role of a graph colour the user chose for the row (a QColor), in the name column.
    static constexpr int ColourRole = Qt::UserRole + 3;
    // Roles of a variable row's type (text), size (int) and address (uint) in the name column:
    // the type, size and address columns show them (SelectiveEditableModel) without an item
    // of their own.
    static constexpr int TypeRole = Qt::UserRole + 4;
    static constexpr int SizeRole = Qt::UserRole + 5;
    static constexpr int AddressRole = Qt::UserRole + 6;
    // The five columns, in order.
    enum Column { NameColumn, TypeColumn, SizeColumn, AddressColumn, ValueColumn, ColumnCount };

    // The five column headers: "名称", "类型", "大小", "地址", "值".
    static QStringList columnHeaders();

    // Replaces the model's rows with one row per file and its variables below. Returns the
    // top-level row numbers of the file rows, whose first column the view spans over the row.
    static QList<int> rebuildVariableTree(SelectiveEditableModel *model,
                                          const QList<SourceFileEntry> &sourceFiles);

    // Appends a row for var as the last child of parent (a row's name-column item), and below
    // it the rows of its elements (array) or members (structure).
    static void appendVariableRow(const VariableInfo &var, QStandardItem *parent);

    // A row can be ticked when it is neither a structure nor an array, has an address and its
    // samples can be decoded (a known sample type).
    static bool isWatchable(const VariableInfo &var);
    // The rows var makes in the tree: its own and those of its elements or members.
    static int rowCount(const VariableInfo &var);

    // The rows of model as text lines in row order (depth first), indented by two blanks per
    // depth: a file row (a top-level row listed in fileRows) as its name, any other row as
    // name, type, size and address separated by tabs. With markCheckable, a row with a check
    // box ends with a tab and its sample type's name in brackets ("[TYPE_UINT8]").
    static QStringList treeLines(const QStandardItemModel &model, const QList<int> &fileRows,
                                 bool markCheckable = false);

    // The lines treeLines (without markCheckable) gives for the model rebuildVariableTree
    // builds from sourceFiles, made straight from sourceFiles and handed to line one at a
    // time: the command line prints a large tree without building its rows.
    static void forEachTreeLine(const QList<SourceFileEntry> &sourceFiles,
                                const std::function<void(const QString &line)> &line);

    // The address as 8 lower-case hexadecimal digits, no prefix.
    static QString addressText(quint32 address);
};
