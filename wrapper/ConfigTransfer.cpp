// The configuration's bytes between the reader process and the service: writing, and
// reading with every count checked against what is there.
#include "ConfigTransfer.h"

#include <cstring>
#include <utility>

#include "ConfigRules.h"
#include "ExtensionParsing.h"

namespace kvd {

namespace {

// Four separate characters, not a string literal, so sizeof is 4 with no terminator; the version
// then starts at byte 4 and the body length at byte 8.
const char Magic[4] = {'K', 'V', 'D', 'C'};

// The texts in the order they travel.
using Text = std::wstring ConfigRecord::*;
// EncodeConfig and DecodeConfig both walk this table, so the two sides cannot disagree on the
// order. Moving or adding an entry changes the format and calls for a new ConfigTransferVersion.
// ServiceAccount is not in it because it travels near the end of the body.
const Text Texts[] = {
    &ConfigRecord::Error,        &ConfigRecord::ServiceName,   &ConfigRecord::ModuleDir,
    &ConfigRecord::ModuleName,   &ConfigRecord::ConfigPath,    &ConfigRecord::LogDir,
    &ConfigRecord::ErrLogPath,   &ConfigRecord::OutLogPath,    &ConfigRecord::WrapperLogPath,
    &ConfigRecord::Executable,   &ConfigRecord::CommandPrefix, &ConfigRecord::StartArgument,
    &ConfigRecord::StopArgument, &ConfigRecord::PauseArgument, &ConfigRecord::ContinueArgument,
    &ConfigRecord::DisplayName,  &ConfigRecord::Description,   &ConfigRecord::Dependencies,
    &ConfigRecord::WorkingDir,
};

// Shifting out the lowest byte first gives the same bytes whatever the machine's own byte order:
// 258 becomes 02 01 00 00.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The count is in units, not bytes, so a text takes 4 + 2 * size() bytes: "abc" takes 10, an empty
// text 4.
void PutText(std::string& out, const std::wstring& text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    for (wchar_t c : text) {
        const auto unit = static_cast<std::uint32_t>(c) & 0xFFFF;
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
}

// Needs four readable bytes at p; callers check that first. The cast to unsigned char matters
// where char is signed: a byte of 0x80 or more would otherwise be sign-extended and overwrite the
// higher bytes.
std::uint32_t U32At(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Takes values off the body from the front; every read fails once one has failed.
class Reader {
public:
    // The bytes are not copied, so they must outlive the Reader.
    Reader(const char* bytes, std::size_t count) : p_(bytes), left_(count) {}

    bool U8(std::uint8_t& v) {
        if (!Need(1)) return false;
        v = static_cast<std::uint8_t>(*p_);
        Skip(1);
        return true;
    }
    bool U32(std::uint32_t& v) {
        if (!Need(4)) return false;
        v = U32At(p_);
        Skip(4);
        return true;
    }
    bool Flag(bool& v) {
        std::uint8_t b = 0;
        // When the byte itself is missing, U8 has already recorded its reason and Fail keeps that
        // one, so this text shows up just for a byte of 2 or more.
        if (!U8(b) || b > 1) return Fail(L"a flag is neither 0 nor 1");
        v = b == 1;
        return true;
    }
    bool Text(std::wstring& text) {
        std::uint32_t units = 0;
        if (!U32(units)) return false;
        // Checked against what is left before anything is allocated for it.
        if (units > left_ / 2) return Fail(L"a text is longer than the message");
        text.resize(units);
        for (std::uint32_t i = 0; i < units; ++i)
            text[i] = static_cast<wchar_t>(static_cast<unsigned char>(p_[2 * i]) |
                                           (static_cast<unsigned char>(p_[2 * i + 1]) << 8));
        Skip(std::size_t(units) * 2);
        return true;
    }
    // The first reason wins, since later failures are mostly consequences of it. Returning false
    // lets a caller record and report the failure in one statement.
    bool Fail(const wchar_t* why) {
        if (reason_.empty()) reason_ = why;
        ok_ = false;
        return false;
    }
    bool Ok() const { return ok_; }
    bool AtEnd() const { return left_ == 0; }
    const std::wstring& Reason() const { return reason_; }

private:
    // Checking ok_ first is what makes a failure stick: after a bad value the position can no
    // longer be relied on, so nothing more is taken.
    bool Need(std::size_t n) {
        if (!ok_) return false;
        if (left_ < n) return Fail(L"the message ends early");
        return true;
    }
    void Skip(std::size_t n) {
        p_ += n;
        left_ -= n;
    }
    const char* p_;
    std::size_t left_;
    bool ok_ = true;
    std::wstring reason_;
};

}  // namespace

std::string EncodeConfig(const ConfigRecord& record) {
    std::string body;
    body += static_cast<char>(record.Loaded ? 1 : 0);
    for (Text t : Texts) PutText(body, record.*t);
    PutU32(body, static_cast<std::uint32_t>(record.RotateLogs.size()));
    for (const RotateLogRecord& entry : record.RotateLogs) {
        PutText(body, entry.Path);
        PutU32(body, entry.SizeCutoff);
    }
    PutU32(body, record.Extensions.StopTimeout);
    body += static_cast<char>(record.Extensions.KillTree ? 1 : 0);
    PutU32(body, record.Extensions.LogRetention);
    PutU32(body, record.Extensions.RestartDelay);
    body += static_cast<char>(record.Extensions.StdinNul ? 1 : 0);
    PutU32(body, record.Extensions.CtrlCTimeout);
    PutU32(body, static_cast<std::uint32_t>(record.Environment.size()));
    for (const EnvironmentVariable& v : record.Environment) {
        PutText(body, v.Name);
        PutText(body, v.Value);
    }
    PutText(body, record.ServiceAccount);
    body += static_cast<char>(record.PasswordGiven ? 1 : 0);
    PutU32(body, static_cast<std::uint32_t>(record.Extensions.Priority));
    PutU32(body, record.Extensions.LogSizeCutoff);
    body += static_cast<char>(record.Extensions.DailyLogs ? 1 : 0);
    body += static_cast<char>(record.Extensions.EventLog ? 1 : 0);

    std::string out(Magic, sizeof Magic);
    PutU32(out, ConfigTransferVersion);
    PutU32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

// Can be called on a partial header, as ReceiveAnswer does after each read until size is set. True
// with size 0 means more bytes are needed.
bool ConfigMessageSize(const char* bytes, std::size_t count, std::size_t& size,
                       std::wstring& reason) {
    size = 0;
    // Compares just the bytes present, so "KV" passes for now while "KX" is refused without
    // waiting for the rest.
    const std::size_t known = count < sizeof Magic ? count : sizeof Magic;
    if (std::memcmp(bytes, Magic, known) != 0) {
        reason = L"it does not begin with the configuration's mark";
        return false;
    }
    if (count < ConfigHeaderSize) return true;
    const std::uint32_t version = U32At(bytes + 4);
    if (version != ConfigTransferVersion) {
        reason = L"its version is " + std::to_wstring(version) + L", not " +
                 std::to_wstring(ConfigTransferVersion);
        return false;
    }
    const std::uint32_t body = U32At(bytes + 8);
    // Refused before the caller collects any of the body; the bound also keeps the sum below from
    // overflowing.
    if (body > MaxConfigBody) {
        reason = L"its length of " + std::to_wstring(body) + L" bytes is beyond the limit";
        return false;
    }
    size = ConfigHeaderSize + body;
    return true;
}

bool DecodeConfig(const char* bytes, std::size_t count, ConfigRecord& record,
                  std::wstring& reason) {
    std::size_t size = 0;
    if (!ConfigMessageSize(bytes, count, size, reason)) return false;
    if (size == 0 || count < size) {
        reason = L"the message ends early";
        return false;
    }
    if (count > size) {
        reason = L"bytes follow the message";
        return false;
    }
    Reader in(bytes + ConfigHeaderSize, size - ConfigHeaderSize);
    in.Flag(record.Loaded);
    for (Text t : Texts) in.Text(record.*t);
    if (record.ServiceName.size() > MaxServiceNameLength) in.Fail(L"the service name is too long");
    std::uint32_t entries = 0;
    if (in.U32(entries) && entries > std::uint32_t(LastRotateLog - FirstRotateLog + 1))
        in.Fail(L"it counts more rotation entries than a configuration can hold");
    record.RotateLogs.clear();
    for (std::uint32_t i = 0; i < entries && in.Ok(); ++i) {
        RotateLogRecord entry;
        if (in.Text(entry.Path) && in.U32(entry.SizeCutoff))
            record.RotateLogs.push_back(std::move(entry));
    }
    ServiceExtensions& x = record.Extensions;
    in.U32(x.StopTimeout);
    in.Flag(x.KillTree);
    in.U32(x.LogRetention);
    in.U32(x.RestartDelay);
    in.Flag(x.StdinNul);
    in.U32(x.CtrlCTimeout);
    std::uint32_t variables = 0;
    record.Environment.clear();
    in.U32(variables);
    // Nothing is reserved for the count: a count beyond the message fails at its end.
    for (std::uint32_t i = 0; i < variables && in.Ok(); ++i) {
        EnvironmentVariable v;
        if (in.Text(v.Name) && in.Text(v.Value)) record.Environment.push_back(std::move(v));
    }
    in.Text(record.ServiceAccount);
    in.Flag(record.PasswordGiven);
    std::uint32_t priority = 0;
    if (in.U32(priority) && priority > std::uint32_t(ServerPriority::High))
        in.Fail(L"the priority is none of the known ones");
    x.Priority = static_cast<ServerPriority>(priority);
    if (in.U32(x.LogSizeCutoff) && x.LogSizeCutoff != 0 && x.LogSizeCutoff < MinLogSizeCutoff)
        in.Fail(L"the log size cutoff is below its limit");
    in.Flag(x.DailyLogs);
    in.Flag(x.EventLog);
    if (x.StopTimeout > MaxExtensionSeconds || x.RestartDelay > MaxExtensionSeconds ||
        x.CtrlCTimeout > MaxExtensionSeconds)
        in.Fail(L"a time is beyond its limit");
    if (in.Ok() && !in.AtEnd()) in.Fail(L"bytes follow the last value");
    if (!in.Ok()) {
        reason = in.Reason();
        return false;
    }
    return true;
}

}  // namespace kvd
