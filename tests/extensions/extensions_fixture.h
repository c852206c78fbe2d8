// What the extensions tests share besides the kit: the opening of a test whose server runs
// ("serve NAME" until told to stop).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "wrapped_service.h"

namespace extensions_tests {

// The service was installed, has started, and its server says "NAME serving" in the output
// log within timeoutMs; otherwise which of these failed.
inline ::testing::AssertionResult Serving(const testkit::WrappedService& svc, DWORD timeoutMs) {
    if (!svc.Installed()) return ::testing::AssertionFailure() << "the service is not installed";
    if (const DWORD error = svc.Start())
        return ::testing::AssertionFailure() << "the start failed with " << error;
    const std::string line = testkit::Narrow(svc.Name()) + " serving";
    if (!svc.WaitLog(L"out", line, timeoutMs))
        return ::testing::AssertionFailure()
               << "no \"" << line << "\" within " << timeoutMs << " ms:\n" << svc.Read(L"out");
    return ::testing::AssertionSuccess();
}

}  // namespace extensions_tests
