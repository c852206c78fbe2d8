// Limits of the service as the runtime holds it; no Windows header, so the configuration
// rules can share them.
#pragma once

#include <cstddef>

namespace kvd {

// ServiceName holds at most this many characters (plus its terminator).
constexpr std::size_t MaxServiceNameLength = 181;

}  // namespace kvd
