/*
 * Measures text with the widget's own font metrics, adds what the style or the label puts around
 * it, and widens the widget only if the result exceeds its present width. Equal minimum and
 * maximum widths count as fixed, and then the limit itself is raised, since a plain resize could
 * not pass it. Other widgets are resized only when no parent layout holds them, because a layout
 * would set its own geometry again.
 */
#include "textfit.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

bool inLayout(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    return parent && parent->layout() &&
        parent->layout()->indexOf(const_cast<QWidget *>(widget)) >= 0;
}

int comboBoxWidthNeeded(const QComboBox *box)
{
    int textWidth = 0;
    for (int i = 0; i < box->count(); ++i)
        textWidth = qMax(textWidth, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    // The style adds frame and arrow to the bare text width, and how much depends on these
    // options, so they have to match the box.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    return box->style()
        ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(textWidth, box->height()), box)
        .width();
}

} // namespace

void fitTextWidth(QComboBox *box)
{
    const bool fixed = box->minimumWidth() == box->maximumWidth();
    const int needed = comboBoxWidthNeeded(box);
    if (needed <= (fixed ? box->maximumWidth() : box->width()))
        return;
    if (fixed)
        box->setFixedWidth(needed);
    else if (!inLayout(box))
        box->resize(needed, box->height());
}

void fitTextWidth(QLabel *label)
{
    fitTextWidth(label, QStringList {label->text()});
}

void fitTextWidth(QLabel *label, const QStringList &texts)
{
    const bool fixed = label->minimumWidth() == label->maximumWidth();
    int textWidth = 0;
    for (const QString &text : texts)
        textWidth = qMax(textWidth, label->fontMetrics().horizontalAdvance(text));
    // QLabel reports an indent of -1 when none is set; qMax keeps that from taking a pixel off.
    const int needed =
        textWidth + 2 * label->frameWidth() + 2 * label->margin() + qMax(label->indent(), 0);
    if (needed <= (fixed ? label->maximumWidth() : label->width()))
        return;
    if (fixed) {
        label->setFixedWidth(needed);
        return;
    }
    if (inLayout(label))
        return; // the layout gives it its size hint, which fits the text
    QRect area = label->geometry();
    // Moving one edge leaves the other in place: a right-aligned label at left 50, 80 wide and
    // needing 100, gets left 30 and the same right edge.
    const int extra = needed - area.width();
    if (label->alignment() & Qt::AlignRight)
        area.setLeft(area.left() - extra);
    else
        area.setRight(area.right() + extra);
    label->setGeometry(area);
}
