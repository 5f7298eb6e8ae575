#pragma once
// Window positions and sizes are kept in twips: 1440 to the inch, so 15 to a
// pixel at 96 logical dots per inch.

#include <QGuiApplication>
#include <QRect>
#include <QRectF>
#include <QScreen>
#include <cmath>

namespace holvar {

constexpr double kTwipsPerInch = 1440.0;

inline int twipsToPixels(double twips, double dpi)
{
    return int(std::lround(twips * dpi / kTwipsPerInch));
}

inline double pixelsToTwips(int pixels, double dpi)
{
    return pixels * kTwipsPerInch / dpi;
}

inline QRect twipsToPixels(const QRectF &twips, double dpiX, double dpiY)
{
    return {twipsToPixels(twips.x(), dpiX), twipsToPixels(twips.y(), dpiY),
            twipsToPixels(twips.width(), dpiX), twipsToPixels(twips.height(), dpiY)};
}

// At the primary screen's logical resolution (96 dpi when there is none).
inline double screenDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() : 96.0;
}

inline int twipsToScreen(double twips)
{
    return twipsToPixels(twips, screenDpi());
}

inline QRect twipsToScreen(double left, double top, double width, double height)
{
    const double dpi = screenDpi();
    return twipsToPixels(QRectF(left, top, width, height), dpi, dpi);
}

} // namespace holvar
