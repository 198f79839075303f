/*
 * Runs the drop-down handler, when set, before the list opens.
 */
#include "console/wizards/pager_type_box.h"

namespace watchmere {

void PagerTypeBox::showPopup() {
    if (onDropDown) {
        onDropDown();
    }
    QComboBox::showPopup();
}

}  // namespace watchmere
