// The flusher on Windows: none.
#include "platform/flusher.h"

namespace plat {

// No flusher: the programs' handles are synchronous, and on such a handle
// FlushFileBuffers and WriteFile wait for each other, so a flush alongside
// would stop the writes it means to overlap.
struct flusher {};
void flusher_ender::operator()(flusher* fl) const { delete fl; }
flusher_ptr start_flushing(file*) { return nullptr; }
void request_flush(flusher*) {}
bool end_flushing(flusher_ptr& fl, error_code&) {
    fl.reset();
    return true;
}

}  // namespace plat
