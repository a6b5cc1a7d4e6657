/*
 * Joins program name, built-in version and revision; an empty revision adds no parenthesis.
 */
#include "programversion.h"

QString programVersionText(const QString &program, const QString &revision)
{
    QString text = program + QLatin1Char(' ') + QStringLiteral(TENLARIX_VERSION);
    if (!revision.isEmpty())
        text += QStringLiteral(" (revision %1)").arg(revision);
    return text;
}
