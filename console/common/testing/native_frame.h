// Where the X server has put a window, as a person sees it: its outermost frame (the window manager's,
// when one framed the window) and the screen's work area, in the screen's own pixels. The layout
// check holds a window to this as well as to Qt's logical units, which are rounded at a fractional
// scale.
#pragma once

#include <QRect>
#include <optional>

class QWidget;

namespace watchmere::testing {

struct NativePlacement {
    QRect frame;
    QRect workArea;  // the window manager's work area of the first desktop, or the whole screen
};

// Nullopt off X11 (the offscreen platform) and for a window the server does not have.
std::optional<NativePlacement> NativePlacementOf(const QWidget* window);

}  // namespace watchmere::testing
