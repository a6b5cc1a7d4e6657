#pragma once

#include <qcustomplot.h>

#include <functional>
#include <optional>

// Key-axis ticks at sample indices, as the default ticker places them, labelled with the time
// in seconds that the given function finds for the tick's sample (none: no label).
class SecondsTicker : public QCPAxisTicker
{
public:
    using Seconds = std::function<std::optional<double>(double key)>;
    void setSeconds(Seconds seconds) { m_seconds = std::move(seconds); }

protected:
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar,
                         int precision) override;

private:
    Seconds m_seconds;
};
