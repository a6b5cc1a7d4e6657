#pragma once

#include <QWidget>

class CopyableTable;
class QLabel;

// A dock's content for a table of figures: a line saying what the figures cover, the table,
// and a button that copies the table to the clipboard.
class AnalysisPanel : public QWidget
{
    Q_OBJECT

public:
    explicit AnalysisPanel(QWidget *parent = nullptr);

    CopyableTable *table() const { return m_table; }
    QLabel *caption() const { return m_caption; }

    // A figure as the tables show it: 6 significant digits, "-" for none (NaN).
    static QString figure(double value);

private:
    QLabel *m_caption;
    CopyableTable *m_table;
};
