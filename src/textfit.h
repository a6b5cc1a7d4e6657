#pragma once

class QComboBox;
class QLabel;
class QStringList;

// The forms' fixed widths were chosen for one platform's font; another font (or a larger
// desktop font) needs more room. These widen a widget just enough to show its text whole and
// keep its height; a widget that is wide enough stays as it is.

// Widens the combo box to its widest item with frame and arrow. A box of fixed width gets the
// new fixed width; a box placed by position grows to the right; a box sized by a layout is
// left to the layout.
void fitTextWidth(QComboBox *box);

// Widens the label to its text. A label of fixed width gets the new fixed width; a
// right-aligned label placed by position grows to the left, so it stays against the control
// it names, any other placed by position grows to the right; a label sized by a layout is
// left to the layout.
void fitTextWidth(QLabel *label);

// The same for a label whose text changes while the program runs: widened to the widest of
// the texts it will show.
void fitTextWidth(QLabel *label, const QStringList &texts);
