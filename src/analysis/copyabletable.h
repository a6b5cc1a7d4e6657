#pragma once

#include <QTableWidget>

// A read-only table of figures whose whole content, header included, goes to the clipboard as
// tab-separated lines (Ctrl+C or the context menu's "复制"), ready to paste into a spreadsheet.
class CopyableTable : public QTableWidget
{
    Q_OBJECT

public:
    explicit CopyableTable(QWidget *parent = nullptr);

    // The header line and one line per row, cells separated by tabs.
    QString text() const;
    void copyToClipboard() const;
    // Replaces the content: one row per entry of rows, each as many cells as headers.
    void setRows(const QStringList &headers, const QVector<QStringList> &rows);
};
