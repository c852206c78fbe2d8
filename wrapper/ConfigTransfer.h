// The loaded configuration as bytes: how the reader process hands what it read to the
// running service, which itself never loads the XML component. Plain functions, no
// Windows calls.
//
// Form (integers little-endian): "KVDC", version (32 bits), body length (32 bits), body.
// Body: loaded flag (one byte, 0 or 1), then each text as a 32-bit count of UTF-16 units
// and the units, in ConfigRecord's order; the rotation entries as a 32-bit count and each
// entry's path and cutoff; then the optional behaviours; the environment variables as a
// 32-bit count and each one's name and value; the service account and whether a password
// is given; the priority, the logs' size cutoff, the daily logs and event log flags. The
// password itself never travels: only install reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ConfigRules.h"
#include "runtime/EnvironmentRules.h"
#include "runtime/ExtensionValues.h"

namespace kvd {

constexpr std::uint32_t ConfigTransferVersion = 2;
constexpr std::size_t ConfigHeaderSize = 12;
// The loader refuses any configuration whose body would be longer, so no reader answers
// with one; a longer body is refused unread.
constexpr std::uint32_t MaxConfigBody = MaxConfigSize;

struct RotateLogRecord {
    std::wstring Path;
    std::uint32_t SizeCutoff = 0;
};

// Everything the loader sets, whether or not loading completed.
struct ConfigRecord {
    bool Loaded = false;
    std::wstring Error;
    std::wstring ServiceName;
    std::wstring ModuleDir, ModuleName, ConfigPath, LogDir;
    std::wstring ErrLogPath, OutLogPath, WrapperLogPath;
    std::wstring Executable, CommandPrefix;
    std::wstring StartArgument, StopArgument, PauseArgument, ContinueArgument;
    std::wstring DisplayName, Description, Dependencies, WorkingDir;
    std::vector<RotateLogRecord> RotateLogs;
    ServiceExtensions Extensions;
    std::vector<EnvironmentVariable> Environment;
    std::wstring ServiceAccount;
    bool PasswordGiven = false;
};

std::string EncodeConfig(const ConfigRecord& record);

// Reads the header at the start of bytes. False, with the reason, for a header that no
// version of the writer makes; size receives the whole message's length (header
// included) once the header is complete, 0 before.
bool ConfigMessageSize(const char* bytes, std::size_t count, std::size_t& size,
                       std::wstring& reason);

// Decodes one whole message (exactly its bytes). False, with the reason, when it is
// malformed; record is then unspecified.
bool DecodeConfig(const char* bytes, std::size_t count, ConfigRecord& record, std::wstring& reason);

}  // namespace kvd
