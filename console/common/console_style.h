// The console's widget style: the platform's, with the check boxes' and option buttons' indicators
// (and the room beside them) grown with the font of their control, so that at a larger font they
// keep their size next to their text. At the usual font (a 9 or 10 point font at 96 dots per inch)
// nothing changes; the screen's own scaling (QT_SCALE_FACTOR, a higher DPI) applies on top.
#pragma once

namespace watchmere {

// Makes the console's style the application's style. Called once, after the QApplication is made.
void InstallConsoleStyle();

}  // namespace watchmere
