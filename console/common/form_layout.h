// How the console's forms are laid out from the fonts in use: the design size is the least a form
// gets, never a cap that cuts its controls; Tab visits the controls in the order they stand.
#pragma once

#include <QSize>
#include <vector>

class QLineEdit;
class QWidget;

namespace watchmere {

// `design` (pixels), or the room the form's layout asks for to show every control whole where that is
// more (the content of its scroll panes included); wrapped text keeps the height of all its lines at
// the width chosen. A form shown at this size may still be made smaller to fit the screen
// (FitToScreen): its scroll panes then scroll.
QSize FormSize(QWidget* form, QSize design);

// A text box shows this many characters of a longer text at least.
inline constexpr int kShownCharacters = 30;

// Keeps `box` wide enough to show kShownCharacters average characters of the font in use, however
// narrow its form is made (the form then scrolls instead).
void KeepRoomForText(QLineEdit* box);

// Makes Tab go through `order` from first to last.
void SetTabChain(const std::vector<QWidget*>& order);

}  // namespace watchmere
