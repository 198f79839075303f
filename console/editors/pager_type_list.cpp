#include "console/editors/pager_type_list.h"

#include <QPointer>

namespace watchmere {

// The owner's fill may fetch the list and process window events meanwhile, during which the form (and
// this list with it) can be unloaded.
void PagerTypeList::showPopup() {
    const QPointer<PagerTypeList> alive(this);
    emit DropDown();
    if (alive) {
        QComboBox::showPopup();
    }
}

}  // namespace watchmere
