// The wizards' pager-type box: a combo box that runs its drop-down handler just before its list
// opens, so the handler can still fill an empty box.
#pragma once

#include <QComboBox>
#include <functional>

namespace watchmere {

class PagerTypeBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    // The handler run on each drop-down, before the list is shown.
    std::function<void()> onDropDown;

    void showPopup() override;
};

}  // namespace watchmere
