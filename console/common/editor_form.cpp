// The editors' common base has no code of its own; this file gives its header to the meta-object
// compiler (a Q_OBJECT header is only scanned beside a source file of the same name).
#include "console/common/editor_form.h"
