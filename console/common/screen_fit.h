// Where a window may lie on its screen so that it lies inside the screen's available area in the
// screen's own pixels, frame included, at any scale.
//
// Qt works in logical units: it gives a screen's area in units rounded to the nearest whole unit from
// its pixels, and shows a window at its logical position and size times the scale, each rounded to the
// nearest pixel; the window manager's frame margins come to it rounded the same way. At a fractional
// scale a window as large as the rounded area is therefore up to a pixel larger than the screen (1024
// pixels at 1.5 are 682.67 units, given as 683, and 683 units are 1024.5 pixels, drawn as 1025). The
// pixels behind a rounded number are not known, so every bound here holds for all the pixel counts
// that round to the numbers Qt gives: the fit rounds down.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>

class QScreen;
class QWidget;

namespace watchmere {

// One axis of a screen's available area (its start, in the screen's coordinates, and length), in
// logical units, with the screen's start and scale.
class ScreenSpan {
public:
    ScreenSpan(int areaStart, int areaLength, int screenStart, qreal ratio);

    // The longest window, in units, whose frame (margins `before` and `after`, in units) lies inside
    // the area in pixels; 1 at least.
    int MostLength(int before, int after) const;
    // The window's start (in units, without its frame) nearest to `start` at which a window of
    // `length` with its frame lies inside the area in pixels; the first such start when none does.
    int Place(int start, int length, int before, int after) const;

private:
    int Pixel(int unit) const;              // a window's start in pixels from the screen's start
    int Pixels(int units) const;            // a window's length in pixels
    int MostMarginPixels(int units) const;  // the most pixels a margin of `units` can be
    int FirstStart(int before) const;       // the least start whose frame starts inside the area
    bool EndsInside(int start, int length, int after) const;

    int screenStart_;
    qreal ratio_;
    int firstPixel_;  // the area's first pixel at the latest
    int endPixel_;    // the pixel after the area's last, at the earliest
};

// Qt announces to the window manager that a window is resized in steps of one unit in pixels,
// rounded (2 pixels at 1.5 and 1.75 times), and a window manager that keeps to the steps makes a
// window of another number of pixels a pixel smaller than asked for: a unit smaller than its content
// needs. A window sized by the console takes a whole number of steps: the least such length not below
// `length` and not above `most`, or the greatest below `length` where there is none.
int WholeSteps(int length, int most, qreal ratio);

// The window manager's frame around `window` (nothing before it is known).
QMargins FrameMargins(const QWidget* window);
// The largest size `window` (without its frame) may take on its screen, its frame included in the fit,
// in whole steps.
QSize MostWindowSize(const QWidget* window);
// `size` made a whole number of steps in each direction, within MostWindowSize(window).
QSize WholeStepsSize(const QWidget* window, QSize size);
// The place of `window`'s frame (as QWidget::pos() gives it) nearest to where it is at which the
// window of its size lies on its screen, frame included; its screen's first place when none does.
QPoint FramePlace(const QWidget* window);

}  // namespace watchmere
