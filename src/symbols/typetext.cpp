#include "typetext.h"

#include <QRegularExpression>

QString removeTypeQualifiers(const QString &typeText)
{
    static const QRegularExpression bareSigned(QStringLiteral("(?<!un)signed"));
    QString t = typeText;
    t.remove(QStringLiteral("static"));
    t.remove(QStringLiteral("volatile"));
    t.remove(QStringLiteral("const"));
    t.remove(bareSigned);
    return t.trimmed();
}
