#include "graphcolors.h"

#include <cmath>

const std::array<QRgb, 32> graphColors = {
    qRgb(255, 0, 0),   qRgb(0, 200, 0),    qRgb(0, 128, 255), qRgb(255, 0, 255), qRgb(255, 0, 128),
    qRgb(128, 0, 255), qRgb(128, 0, 128),  qRgb(128, 0, 64),  qRgb(0, 0, 255),   qRgb(0, 0, 160),
    qRgb(0, 255, 255), qRgb(0, 128, 128),  qRgb(255, 128, 0), qRgb(128, 128, 0), qRgb(0, 0, 0),
    qRgb(255, 255, 0), qRgb(128, 32, 32),  qRgb(32, 200, 32), qRgb(32, 64, 128), qRgb(128, 32, 128),
    qRgb(128, 32, 64), qRgb(64, 32, 128),  qRgb(64, 32, 64),  qRgb(64, 32, 64),  qRgb(32, 32, 128),
    qRgb(32, 32, 160), qRgb(32, 128, 128), qRgb(32, 64, 64),  qRgb(128, 64, 32), qRgb(64, 64, 32),
    qRgb(32, 32, 32),  qRgb(128, 128, 32),
};

QColor graphColor(int index)
{
    if (index >= 0 && index < int(graphColors.size()))
        return QColor(graphColors[size_t(index)]);
    // Golden-angle hue steps never repeat and keep consecutive graphs far apart on the colour
    // wheel; three brightness levels in turn separate hues that come close after many steps.
    const int n = index - int(graphColors.size());
    const double hue = std::fmod(17.0 + n * 137.50776405, 360.0);
    static const int values[] = {210, 150, 255};
    return QColor::fromHsv(int(hue), 230, values[n % 3]);
}
