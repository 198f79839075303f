// The pager-type list of the editors and wizards: a drop-down list that tells its owner just before it
// drops down, so the owner can fill it first, and fills without making a choice of the user's.
#pragma once

#include <QComboBox>
#include <functional>

namespace watchmere {

class PagerTypeList : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
    // Runs `fill` with the list's signals blocked and keeps the selection it had (none for an empty
    // list): filling is not the user's choice, so no change handler runs. `fill` may fetch the list
    // and process window events meanwhile, during which the list's form can be unloaded.
    void FillQuietly(const std::function<void()>& fill);

signals:
    void DropDown();
};

}  // namespace watchmere
