#include "console/common/console_style.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QProxyStyle>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace watchmere {

namespace {

// The height of the font that the platform style's indicators are drawn for.
constexpr double kUsualFontHeight = 15.0;

class ConsoleStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        switch (metric) {
            case PM_IndicatorWidth:
            case PM_IndicatorHeight:
            case PM_ExclusiveIndicatorWidth:
            case PM_ExclusiveIndicatorHeight:
            case PM_CheckBoxLabelSpacing:
            case PM_RadioButtonLabelSpacing:
                return static_cast<int>(std::lround(size * FontFactor(widget)));
            default:
                return size;
        }
    }

private:
    // How much larger than the usual font the control's font is (1 for smaller ones).
    static double FontFactor(const QWidget* widget) {
        const QFontMetricsF metrics(widget != nullptr ? widget->font() : QApplication::font());
        return std::max(1.0, metrics.height() / kUsualFontHeight);
    }
};

}  // namespace

void InstallConsoleStyle() {
    QApplication::setStyle(new ConsoleStyle);
}

}  // namespace watchmere
