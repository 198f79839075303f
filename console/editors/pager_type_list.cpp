#include "console/editors/pager_type_list.h"

namespace watchmere {

void PagerTypeList::showPopup() {
    emit DropDown();
    QComboBox::showPopup();
}

}  // namespace watchmere
