#include "platform/ReadAdvice.hpp"

#include <fcntl.h>

namespace quorvex::ReadAdvice {

void readOnce(int descriptor)
{
    // DONTNEED would also drop what another reader has cached; NOREUSE only marks our own reads.
    (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_NOREUSE);
}

}  // namespace quorvex::ReadAdvice
