#include "console/common/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace watchmere {

namespace {

// Products of units and a scale such as 1.1 are not exact in binary: one that lies this close to a
// whole number is that number.
constexpr qreal kSlack = 1e-6;

// The least whole number not below `value`.
int Ceil(qreal value) {
    const qreal whole = std::round(value);
    return static_cast<int>(std::abs(value - whole) < kSlack ? whole : std::ceil(value));
}

const QScreen* ScreenOf(const QWidget* window) {
    return window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
}

ScreenSpan Horizontal(const QScreen* screen) {
    const QRect area = screen->availableGeometry();
    return {area.left(), area.width(), screen->geometry().left(), screen->devicePixelRatio()};
}

ScreenSpan Vertical(const QScreen* screen) {
    const QRect area = screen->availableGeometry();
    return {area.top(), area.height(), screen->geometry().top(), screen->devicePixelRatio()};
}

}  // namespace

// The area's start in units is its start in pixels divided by the scale and rounded, and so is its
// length: its first pixel is at the latest the last one that rounds to that start, and its end at the
// earliest the first start's pixel plus the least length that rounds to the area's.
ScreenSpan::ScreenSpan(int areaStart, int areaLength, int screenStart, qreal ratio)
    : screenStart_(screenStart), ratio_(ratio) {
    const int from = areaStart - screenStart;
    firstPixel_ = Ceil((from + 0.5) * ratio) - 1;
    endPixel_ = std::max(0, Ceil((from - 0.5) * ratio)) + Ceil((areaLength - 0.5) * ratio);
}

// As Qt places a window: its start and its length in units, each times the scale, rounded.
int ScreenSpan::Pixel(int unit) const {
    return qRound((unit - screenStart_) * ratio_);
}

int ScreenSpan::Pixels(int units) const {
    return qRound(units * ratio_);
}

int ScreenSpan::MostMarginPixels(int units) const {
    return Ceil((units + 0.5) * ratio_) - 1;
}

int ScreenSpan::FirstStart(int before) const {
    const int least = firstPixel_ + MostMarginPixels(before);
    int start = screenStart_ + static_cast<int>(std::floor(least / ratio_)) - 1;
    while (Pixel(start) < least) {
        ++start;
    }
    return start;
}

bool ScreenSpan::EndsInside(int start, int length, int after) const {
    return Pixel(start) + Pixels(length) + MostMarginPixels(after) <= endPixel_;
}

int ScreenSpan::MostLength(int before, int after) const {
    const int start = FirstStart(before);
    int length =
        static_cast<int>(std::floor((endPixel_ - MostMarginPixels(after) - Pixel(start)) / ratio_)) + 1;
    while (length > 1 && !EndsInside(start, length, after)) {
        --length;
    }
    return std::max(1, length);
}

int ScreenSpan::Place(int start, int length, int before, int after) const {
    const int first = FirstStart(before);
    if (start <= first) {
        return first;
    }
    if (EndsInside(start, length, after)) {
        return start;
    }
    int last = screenStart_ +
               static_cast<int>(std::floor((endPixel_ - MostMarginPixels(after) - Pixels(length)) / ratio_)) +
               1;
    while (last > first && !EndsInside(last, length, after)) {
        --last;
    }
    return std::clamp(last, first, start);
}

int WholeSteps(int length, int most, qreal ratio) {
    const int step = std::max(1, qRound(ratio));
    const auto whole = [&](int units) { return qRound(units * ratio) % step == 0; };
    for (int units = length; units <= most; ++units) {
        if (whole(units)) {
            return units;
        }
    }
    int units = std::min(length, most);
    while (units > 1 && !whole(units)) {
        --units;
    }
    return units;
}

QMargins FrameMargins(const QWidget* window) {
    const QRect client = window->geometry();
    const QRect frame = window->frameGeometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

QSize MostWindowSize(const QWidget* window) {
    const QScreen* screen = ScreenOf(window);
    const QMargins frame = FrameMargins(window);
    const QSize most(Horizontal(screen).MostLength(frame.left(), frame.right()),
                     Vertical(screen).MostLength(frame.top(), frame.bottom()));
    const qreal ratio = screen->devicePixelRatio();
    return {WholeSteps(most.width(), most.width(), ratio), WholeSteps(most.height(), most.height(), ratio)};
}

QSize WholeStepsSize(const QWidget* window, QSize size) {
    const QSize most = MostWindowSize(window);
    const qreal ratio = ScreenOf(window)->devicePixelRatio();
    return {WholeSteps(size.width(), most.width(), ratio), WholeSteps(size.height(), most.height(), ratio)};
}

QPoint FramePlace(const QWidget* window) {
    const QScreen* screen = ScreenOf(window);
    const QMargins frame = FrameMargins(window);
    const QRect client = window->geometry();
    return {
        Horizontal(screen).Place(client.left(), client.width(), frame.left(), frame.right()) - frame.left(),
        Vertical(screen).Place(client.top(), client.height(), frame.top(), frame.bottom()) - frame.top()};
}

}  // namespace watchmere
