/*
 * Works on an application already constructed, so setStyle() overrides a style taken from its
 * arguments; Qt takes ownership of the created style.
 */
#include "applicationsetup.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

void setupApplication(QApplication &app)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    app.setStyleSheet(QStringLiteral("QToolTip {   background-color: rgba(255, 255, 255, 0.5);   "
                                     "color: white;   border: 1px solid #999999;}"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/tenlarix.png")));
}
