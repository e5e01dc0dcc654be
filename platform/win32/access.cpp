// Access on Windows: left to ReplaceFileW.
#include "platform/access.h"

namespace plat {

// Nothing to do here: see platform/access.h. A new file beside the target has the
// access its folder gives new files until ReplaceFileW gives it the old
// file's; it holds nothing but what is written to it meanwhile.
bool copy_access(file*, file*, error_code&, error_code*) { return true; }

bool same_owner(file*, file*) { return true; }

}  // namespace plat
