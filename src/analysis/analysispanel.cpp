/*
 * Lays out a caption and a copy button above a table, the button wired straight to the table's
 * clipboard slot; figure() is the number format for such tables.
 */
#include "analysispanel.h"

#include "copyabletable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

AnalysisPanel::AnalysisPanel(QWidget *parent)
    : QWidget(parent)
    , m_caption(new QLabel(this))
    , m_table(new CopyableTable(this))
{
    auto *copy = new QPushButton(QStringLiteral("复制"), this);
    copy->setToolTip(QStringLiteral("把表格复制到剪贴板"));
    connect(copy, &QPushButton::clicked, m_table, &CopyableTable::copyToClipboard);
    auto *top = new QHBoxLayout;
    top->addWidget(m_caption, 1);
    top->addWidget(copy);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(m_table);
}

QString AnalysisPanel::figure(double value)
{
    if (std::isnan(value))
        return QStringLiteral("-");
    // 1234567 becomes "1.23457e+06", and 0.5 stays "0.5".
    return QString::number(value, 'g', 6);
}
