// Internal helper of the message writers (not exported): a header value as it may stand in a header.
#pragma once

#include "platform/mfc/cstring.h"

namespace quillet::mime {

// `value` with every line break (CR LF, CR or LF) written as CR LF followed by white space: a break
// already followed by a blank or tab is kept as a fold, any other gets a blank. So a value can never
// end the header or start a field of its own (header injection), and folded values stay as written.
CString HeaderValue(const CString& value);

}  // namespace quillet::mime
