// The size a form is laid out at from the fonts in use: its design size is the least it gets, never a
// cap that cuts its controls.
#pragma once

#include <QSize>

class QWidget;

namespace watchmere {

// `design` (pixels), or the room the form's layout needs where that is more; wrapped text keeps the
// height of all its lines at the width chosen.
QSize FormSize(QWidget* form, QSize design);

}  // namespace watchmere
