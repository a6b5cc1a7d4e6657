#pragma once

#include <QModelIndex>
#include <QString>
#include <QStringList>

class QStandardItemModel;

// Finds the row of the variable tree that a user's expression names, as a script or the
// command line gives it: a variable ("tickCount"), a member path ("motor.electrical.voltage")
// or an array element ("adcRaw[3]"). The expression is compared with each row's debugger
// expression, blanks ignored; a static named in several files may also be given by its bare
// name when exactly one row has it.
class VariableResolver
{
public:
    enum class Result {
        Found, // a watchable row: it has a check box, so it can be sampled
        NotFound, // no row has the expression
        Ambiguous, // the bare name of a static that several files define
        Structure, // a structure, union or array: tick its members or elements instead
        NoAddress, // the row's address is unknown (behind a pointer, a bit field, ...)
        NotSampleable, // has an address but its type cannot be decoded
    };

    struct Resolution
    {
        Result result = Result::NotFound;
        QModelIndex nameIndex; // the row's name-column index when a row was found
        QString reason; // one line for the user, empty for Found
        QStringList closeMatches; // up to MaxCloseMatches expressions of watchable rows
    };

    static constexpr int MaxCloseMatches = 5;

    explicit VariableResolver(const QStandardItemModel &model);

    Resolution resolve(const QString &expression) const;

    // The expression with every blank removed: the form in which expressions are compared.
    static QString normalized(const QString &expression);

private:
    struct Row
    {
        QModelIndex nameIndex;
        QString expression; // as the tree holds it
        QString key; // normalized(expression)
        QString bareKey; // key without a file scope ('file.c'::name -> name)
    };

    QStringList closeMatches(const QString &key) const;
    static Resolution described(const Row &row, const QString &given);

    QList<Row> m_rows;
};
