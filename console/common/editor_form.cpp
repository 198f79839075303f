/*
 * Sizes an editor form through FormSize: LaidOutSize keeps its design size as the floor, and
 * NeededSize has no floor.
 */
#include "console/common/editor_form.h"

#include "console/common/form_layout.h"

namespace watchmere {

QSize EditorForm::LaidOutSize() {
    return FormSize(this, designSize_);
}

QSize EditorForm::NeededSize() {
    return FormSize(this, QSize(0, 0));
}

void EditorForm::SetDesignSize(QSize size) {
    designSize_ = size;
    resize(size);
}

}  // namespace watchmere
