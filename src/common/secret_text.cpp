/*
 * Zeroes a buffer through a volatile pointer, so the writes are not optimised away.
 */
#include "common/secret_text.h"

namespace common {

void wipe(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size-- > 0) *p++ = 0;
}

}  // namespace common
