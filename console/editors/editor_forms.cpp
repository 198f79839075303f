#include "console/editors/editor_forms.h"

#include <QPointer>

#include "console/editors/dovecourt_editor.h"
#include "console/editors/gablet_editor.h"
#include "console/editors/inkhorn_editor.h"

namespace watchmere {

namespace {

// The form's one instance; made again when the last one was unloaded (deleted).
template <class Form>
EditorForm* Instance() {
    static QPointer<Form> form;
    if (form.isNull()) {
        form = new Form;
    }
    return form.data();
}

}  // namespace

EditorForm* frmGablet() {
    return Instance<GabletEditor>();
}

EditorForm* FrmInkhorn() {
    return Instance<InkhornEditor>();
}

EditorForm* FrmDovecourt() {
    return Instance<DovecourtEditor>();
}

}  // namespace watchmere
