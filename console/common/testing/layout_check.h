// What a person would find wrong in a form as it is laid out on screen now, for the layout tests of
// every form: each fault is one line naming the control (its object name, or its class and text) and
// what is wrong with it. A form without faults gives an empty list.
//
// The rules, over every visible control of the form (the insides of Qt's composite controls, such as
// a list's scroll bars or a combo box's button, are theirs to lay out and are not visited; the content
// of a scroll area is part of the form):
// - a form that is a window lies wholly inside its screen's available area, frame included, in Qt's
//   units and, on X11, in the screen's own pixels as the X server has it;
// - a control lies wholly inside each of its visible ancestors, so nothing of it is cut off; the
//   content of a scroll area may be larger than the area, which then scrolls;
// - it can be reached: it lies in the form's visible part, or the scroll areas it is in scroll far
//   enough to show it, and each of them shows a few lines of its content at least;
// - it is at least as large as its minimum size hint, and a control whose height follows its width
//   (wrapped text) is as high as its width needs;
// - it overlaps none of its visible siblings, except the backdrops named by the caller (a picture
//   that the design puts under other controls);
// - a text box shows its whole text, or at least 30 characters of it;
// - the Tab key visits the visible controls in reading order: top to bottom, and left to right
//   within a row.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

class QWidget;

namespace watchmere::testing {

std::vector<std::string> LayoutFaults(const QWidget* form, const QStringList& backdrops = {});

}  // namespace watchmere::testing
