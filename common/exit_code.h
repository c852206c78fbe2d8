// The code our waits give when they have none to hand on. No Windows header, so the step
// rules can use it without one.
#pragma once

namespace kvd {

// A process's exit code that could not be read, or a service's state poll that ran out
// before the state came. No Windows error code has this value.
constexpr unsigned long NoExitCode = 0xFFFFFFFFul;

}  // namespace kvd
