// The three property editors. Each accessor gives the form's one instance, made (and loaded: its
// load step runs) on first use and made anew after the form was unloaded (deleted).
#pragma once

#include "console/common/editor_form.h"

namespace watchmere {

EditorForm* frmGablet();     // web monitor
EditorForm* FrmInkhorn();    // POP3 monitor
EditorForm* FrmDovecourt();  // SMTP monitor

}  // namespace watchmere
