// How the console's forms are laid out from the fonts in use: the design size is the least a form
// gets, never a cap that cuts its controls; Tab visits the controls in the order they stand.
#pragma once

#include <QSize>
#include <vector>

class QWidget;

namespace watchmere {

// `design` (pixels), or the room the form's layout needs where that is more; wrapped text keeps the
// height of all its lines at the width chosen.
QSize FormSize(QWidget* form, QSize design);

// Makes Tab go through `order` from first to last.
void SetTabChain(const std::vector<QWidget*>& order);

}  // namespace watchmere
