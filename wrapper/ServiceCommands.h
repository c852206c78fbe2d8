// The status and restart commands, through the Service Control Manager.
#pragma once

#include <windows.h>

#include <cstdint>

class VelmoraService;

// Longest wait of restart for the service to stop: its Ctrl+C timeout, then its stop
// timeout, or this many seconds without one, and a margin for the wrapper's own end.
constexpr DWORD RestartStopDefaultSeconds = 30;
constexpr DWORD RestartStopMarginMs = 10000;
// Longest wait of restart for the service to run (the reader of its configuration takes
// up to 30 seconds), and for a start, pause or continue in progress to settle.
constexpr DWORD RestartStartWaitMs = 35000;
DWORD RestartStopWaitMs(std::uint32_t stopTimeoutSeconds, std::uint32_t ctrlCTimeoutSeconds = 0);

// Prints the service's state in words; 0, or 1060 when it is not installed, or the error
// that kept the state from being read.
DWORD ShowStatus(const VelmoraService& service);
// Stops the service if it runs, waits until it has gone through a stop (this caller's or
// another's), starts it and waits until it runs; 0, the error of the step that failed, or
// 1053 when a wait ran out.
DWORD RestartService(const VelmoraService& service);
