// The hardening tool (hardening_tool.cpp) as the tests run it.
#pragma once

#include <windows.h>

#include <string>

#include "testkit.h"
#include "wrapped_service.h"

namespace hardening {

inline std::wstring Tool() { return testkit::TestBinDir() + L"\\kvd_hardening_tool.exe"; }

// A server that writes "EVENT tick N" every ms milliseconds until its stop command line
// sets the event.
inline testkit::ServiceConfig Ticking(const std::wstring& event, DWORD ms) {
    testkit::ServiceConfig c;
    c.Executable = Tool();
    c.StartArgument = L"ticks:" + std::to_wstring(ms) + L":" + event;
    c.StopArgument = L"signal:" + event;
    return c;
}

}  // namespace hardening
