#pragma once
// The memory file a carried program runs from (Linux).
#include "base/error.h"

namespace tv {

// Seals fd, a memory file made with MFD_ALLOW_SEALING that nobody has mapped, so that its bytes
// and its size can't change any more and no seal can be taken off.
Status sealAgainstChange(int fd);

}  // namespace tv
