#include "secondsticker.h"

QString SecondsTicker::getTickLabel(double tick, const QLocale &locale, QChar, int)
{
    const std::optional<double> seconds = m_seconds ? m_seconds(tick) : std::nullopt;
    if (!seconds)
        return QString();
    // Milliseconds are the finest the time stamps tell.
    return locale.toString(*seconds, 'f', 3);
}
