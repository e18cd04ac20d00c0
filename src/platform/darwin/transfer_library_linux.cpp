#include "platform/darwin/transfer_library.h"

namespace darwin {

// A Mac has it as /usr/lib/libcurl.4.dylib; here Debian's libcurl4.
const char* curlLibrary() {
    return "libcurl.so.4";
}

}  // namespace darwin
