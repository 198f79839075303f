// The console's style: check boxes and option buttons keep their size next to their text at larger
// fonts (the test programs run with the console's style installed).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>

namespace watchmere {
namespace {

// The indicator's size against the height of its control's font.
double IndicatorShare(const QWidget& control, QStyle::PixelMetric metric) {
    return control.style()->pixelMetric(metric, nullptr, &control) /
           static_cast<double>(control.fontMetrics().height());
}

TEST(ConsoleStyleTest, IndicatorsGrowWithTheirFont) {
    QCheckBox usualBox(QStringLiteral("By Email"));
    QRadioButton usualOption(QStringLiteral("By size"));
    const double box = IndicatorShare(usualBox, QStyle::PM_IndicatorWidth);
    const double option = IndicatorShare(usualOption, QStyle::PM_ExclusiveIndicatorWidth);
    for (const double factor : {1.5, 2.0, 3.0}) {
        SCOPED_TRACE(factor);
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * factor);
        QCheckBox largeBox(QStringLiteral("By Email"));
        largeBox.setFont(font);
        QRadioButton largeOption(QStringLiteral("By size"));
        largeOption.setFont(font);
        // Within a pixel of rounding of the usual share.
        EXPECT_NEAR(IndicatorShare(largeBox, QStyle::PM_IndicatorWidth), box,
                    1.0 / largeBox.fontMetrics().height() + 0.05);
        EXPECT_NEAR(IndicatorShare(largeOption, QStyle::PM_ExclusiveIndicatorWidth), option,
                    1.0 / largeOption.fontMetrics().height() + 0.05);
        EXPECT_GE(largeBox.sizeHint().height(),
                  largeBox.style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &largeBox));
    }
}

}  // namespace
}  // namespace watchmere
