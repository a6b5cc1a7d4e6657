#include "timetext.h"

QString timeTextMs(qint64 us)
{
    const bool negative = us < 0;
    // The magnitude as unsigned, so that the smallest value has one too.
    const quint64 magnitude = negative ? 0 - quint64(us) : quint64(us);
    QString text = QString::number(magnitude / 1000);
    quint64 fraction = magnitude % 1000;
    if (fraction != 0) {
        QString digits = QString::number(fraction).rightJustified(3, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return negative ? QLatin1Char('-') + text : text;
}
