// The editors' pager-type list: a drop-down list that tells its owner just before the list drops
// down, so the owner can fill it first.
#pragma once

#include <QComboBox>

namespace watchmere {

class PagerTypeList : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void DropDown();
};

}  // namespace watchmere
