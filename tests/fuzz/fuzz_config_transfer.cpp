// The configuration's bytes from the reader process: any bytes are either refused with a
// reason or decode to a record that encodes to exactly those bytes again; a record made
// from the input crosses whole.
#include <cstdlib>

#include "ConfigRules.h"
#include "ConfigTransfer.h"
#include "fuzz_common.h"

// Tests the configuration encoding from both ends with one input. The raw bytes are first decoded
// as a message, and whatever is accepted must agree with the size header, encode to the same bytes
// and stay within the limits. The same input then fills a record field by field, which is encoded,
// decoded and compared. Any broken promise aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    kvd::ConfigRecord record;
    std::wstring reason;
    size_t whole = 0;
    const bool header = kvd::ConfigMessageSize(bytes, size, whole, reason);
    if (kvd::DecodeConfig(bytes, size, record, reason)) {
        if (!header || whole != size) std::abort();
        if (kvd::EncodeConfig(record) != std::string(bytes, size)) std::abort();
        if (record.ServiceName.size() > kvd::MaxServiceNameLength) std::abort();
        if (record.RotateLogs.size() > size_t(kvd::LastRotateLog)) std::abort();
    } else if (reason.empty()) {
        std::abort();
    }

    // The input as texts of a record, split at zero bytes.
    kvd::ConfigRecord made;
    // The loop below reads pairs, so an odd last byte counts only through the size.
    made.Loaded = size % 2 == 1;
    std::wstring* texts[] = {&made.Error, &made.ServiceName, &made.Executable, &made.StartArgument,
                             &made.WorkingDir};
    size_t t = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        // Each zero pair moves on to the next text: 41 00 00 00 42 00 gives Error "A" and
        // ServiceName "B". From the fifth on, each adds a log numbered by its byte offset, and
        // later characters still join WorkingDir.
        if (data[i] == 0 && data[i + 1] == 0) {
            if (t < 4)
                ++t;
            else
                made.RotateLogs.push_back(kvd::RotateLogRecord{L"", uint32_t(i)});
            continue;
        }
        texts[t]->push_back(wchar_t(data[i] | (data[i + 1] << 8)));
    }
    // A decoded name or log list may not exceed these limits, so the record must respect them
    // before it is required to cross.
    if (made.ServiceName.size() > kvd::MaxServiceNameLength)
        made.ServiceName.resize(kvd::MaxServiceNameLength);
    if (made.RotateLogs.size() > size_t(kvd::LastRotateLog))
        made.RotateLogs.resize(kvd::LastRotateLog);
    // Gives 0 to 2 variables (five logs give two) with identical names, so duplicates must survive
    // too.
    for (size_t i = 0; i < made.RotateLogs.size() % 3; ++i)
        made.Environment.push_back({made.StartArgument, made.Executable});
    made.ServiceAccount = made.Error;
    made.PasswordGiven = size % 3 == 0;
    const std::string encoded = kvd::EncodeConfig(made);
    kvd::ConfigRecord back;
    if (!kvd::DecodeConfig(encoded.data(), encoded.size(), back, reason)) std::abort();
    // Equal bytes alone would not reveal a field that encoding drops, hence the direct
    // comparisons.
    if (kvd::EncodeConfig(back) != encoded || back.Loaded != made.Loaded ||
        back.ServiceName != made.ServiceName || back.WorkingDir != made.WorkingDir ||
        back.RotateLogs.size() != made.RotateLogs.size() ||
        back.Environment.size() != made.Environment.size() ||
        back.ServiceAccount != made.ServiceAccount || back.PasswordGiven != made.PasswordGiven ||
        (!made.Environment.empty() && (back.Environment[0].Name != made.StartArgument ||
                                       back.Environment[0].Value != made.Executable)))
        std::abort();
    return 0;
}
