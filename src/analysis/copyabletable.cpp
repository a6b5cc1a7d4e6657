/*
 * Shows rows of strings in a read-only grid and copies the whole grid as text. setRows updates the
 * cells in place, and text reads them back from the table, so the clipboard gets what is displayed
 * at that moment. The constructor ties the copy action to both the shortcut and the context menu.
 */
#include "copyabletable.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>

CopyableTable::CopyableTable(QWidget *parent)
    : QTableWidget(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    auto *copy = new QAction(QStringLiteral("复制"), this);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table or a child of it has the focus, so several tables in
    // one window don't compete for the same keys.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &CopyableTable::copyToClipboard);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString CopyableTable::text() const
{
    QStringList lines;
    QStringList cells;
    for (int c = 0; c < columnCount(); ++c) {
        const QTableWidgetItem *header = horizontalHeaderItem(c);
        // A missing header or cell becomes an empty field, which keeps later columns in place.
        cells << (header ? header->text() : QString());
    }
    lines << cells.join(QLatin1Char('\t'));
    for (int r = 0; r < rowCount(); ++r) {
        cells.clear();
        for (int c = 0; c < columnCount(); ++c) {
            const QTableWidgetItem *cell = item(r, c);
            cells << (cell ? cell->text() : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void CopyableTable::copyToClipboard() const
{
    QApplication::clipboard()->setText(text());
}

void CopyableTable::setRows(const QStringList &headers, const QVector<QStringList> &rows)
{
    if (columnCount() != headers.size()) {
        setColumnCount(headers.size());
        setHorizontalHeaderLabels(headers);
    }
    // Shrinking deletes the items of the dropped rows; added rows start without items, hence the
    // null check below.
    setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < headers.size(); ++c) {
            // value() gives an empty string where a row is shorter than the headers.
            const QString text = rows[r].value(c);
            QTableWidgetItem *cell = item(r, c);
            if (!cell) {
                cell = new QTableWidgetItem(text);
                cell->setTextAlignment(c == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                              : int(Qt::AlignRight | Qt::AlignVCenter));
                // The table takes ownership of the item.
                setItem(r, c, cell);
            } else if (cell->text() != text) {
                // Unchanged cells are left alone, which spares their change signals on frequent
                // refreshes.
                cell->setText(text);
            }
        }
    }
}
