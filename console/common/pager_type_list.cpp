#include "console/common/pager_type_list.h"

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

void PagerTypeList::FillQuietly(const std::function<void()>& fill) {
    const QPointer<PagerTypeList> alive(this);
    const bool wasBlocked = blockSignals(true);
    const int selected = currentIndex();
    fill();
    if (alive) {
        setCurrentIndex(selected);
        blockSignals(wasBlocked);
    }
}

}  // namespace watchmere
