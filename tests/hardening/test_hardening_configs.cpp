// Broken and hostile configuration files, each through every command word of a copy of
// the wrapper, and loaded in-process to see exactly which values came out of it. No
// value that only an external entity, an external DTD or an XInclude could bring may
// appear, and nothing may connect to the pipe that one of the entities names.
#include <gtest/gtest.h>

#include <msxml2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <sstream>

#include "VelmoraService.h"
#include "testkit.h"

using namespace testkit;

namespace {

// Prepare writes this text to secret.txt and the next one to evil.dtd, beside the configuration.
// Finding either in a loaded value is taken as proof that a reference was followed.
const char kLeakFromFile[] = "LEAKED-BY-ENTITY";
const char kLeakFromDtd[] = "LEAKED-BY-DTD";
const wchar_t kEntityPipe[] = L"\\\\.\\pipe\\KvdHardeningEntity";
const wchar_t kServiceName[] = L"KvdHardeningCorpus";
const wchar_t kProgram[] = L"KvdCorpus";
// {2933bf95-7b36-11d2-b20e-00c04f983e60}
const IID kIidDomDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// One line of corpus.txt. Detail depends on Loads: for a file that loads it is "key=value",
// checked through Member; for a rejected one it is text that the wrapper's error output must
// contain. An empty Detail switches that check off in both cases.
struct Entry {
    std::string File;
    bool Loads = false;
    std::string Encode;  // "", "utf16le" or "utf16le-bom"
    std::string Detail;
    int Line = 0;
};

// {TAB}, {CR} and {LF} in a corpus line stand for those characters.
std::string Unescape(const std::string& s) {
    // The search goes on one character after each hit because the replacement is a single
    // character. "a{CR}{LF}b" thus becomes four characters: a, CR, LF, b.
    std::string out = s;
    for (const auto& token : {std::make_pair("{TAB}", "\t"), std::make_pair("{CR}", "\r"),
                              std::make_pair("{LF}", "\n")})
        for (size_t at = out.find(token.first); at != std::string::npos;
             at = out.find(token.first, at + 1))
            out.replace(at, std::strlen(token.first), token.second);
    return out;
}

std::string SourceConfigs() { return Narrow(SourceDir()) + "\\tests\\hardening\\configs\\"; }

// A missing table gives an empty list rather than an error; WalkCorpus catches that with its
// minimum of 40 entries.
std::vector<Entry> ReadCorpus() {
    std::vector<Entry> entries;
    std::string text;
    if (!ReadFileBytes(Widen(SourceConfigs() + "corpus.txt"), text)) return entries;
    std::istringstream in(text);
    std::string line;
    // n counts blank and comment lines too, so that Line agrees with the line number an editor
    // shows.
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Entry e;
        std::string outcome;
        fields >> e.File >> outcome;
        e.Loads = outcome == "load";
        e.Line = n;
        std::string rest;
        std::getline(fields, rest);
        rest.erase(0, rest.find_first_not_of(' '));
        // Takes leading "encode=" tokens off and stops at the first other token, so blanks inside
        // the detail survive. With "a.xml load encode=utf16le displayname=A B", Encode becomes
        // "utf16le" and Detail "displayname=A B". An empty rest ends the loop as well, since it
        // does not match the prefix.
        for (;;) {
            const size_t blank = rest.find(' ');
            const std::string token = rest.substr(0, blank);
            if (token.compare(0, 7, "encode=") == 0) {
                e.Encode = token.substr(7);
            } else {
                break;
            }
            rest = blank == std::string::npos ? "" : rest.substr(blank + 1);
            rest.erase(0, rest.find_first_not_of(' '));
        }
        e.Detail = Unescape(rest);
        entries.push_back(e);
    }
    return entries;
}

// Continues behind the inserted text, so a replacement that contains the searched text is not
// replaced again. The searched text must not be empty: it would match at each position and the
// loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Fills in the placeholders described at the top of corpus.txt.
std::string Expand(std::string text, const std::wstring& dir) {
    // The same folder is offered in two spellings: with forward slashes for use in a URL, and as a
    // plain Windows path.
    std::string url = Narrow(dir);
    for (char& c : url)
        if (c == '\\') c = '/';
    text = Replace(text, "@@DIRURL@@", url);
    text = Replace(text, "@@DIR@@", Narrow(dir));
    text = Replace(text, "@@TESTBIN@@", Narrow(TestBinDir()));
    std::string out;
    size_t pos = 0;
    // Second pass, left to right, for the tokens that carry arguments. What they expand to goes
    // straight to out and is not scanned again. "@@BYTE:FF@@" adds the single byte 0xFF, which
    // lets a corpus file describe input that is not valid UTF-8.
    for (;;) {
        const size_t at = text.find("@@", pos);
        if (at == std::string::npos) break;
        const size_t end = text.find("@@", at + 2);
        if (end == std::string::npos) break;
        out.append(text, pos, at - pos);
        const std::string token = text.substr(at + 2, end - at - 2);
        if (token.compare(0, 5, "BYTE:") == 0) {
            out += static_cast<char>(std::strtoul(token.c_str() + 5, nullptr, 16));
        } else if (token.compare(0, 7, "REPEAT:") == 0) {
            // The count ends at the first colon after the prefix, so the unit may itself hold
            // colons. "@@REPEAT:3:ab@@" has its second colon at index 8 of the token, which gives
            // n = 3 and unit "ab", and so "ababab". A short corpus file can describe a very large
            // one this way.
            const size_t colon = token.find(':', 7);
            const unsigned long n = std::strtoul(token.c_str() + 7, nullptr, 10);
            const std::string unit = token.substr(colon + 1);
            out.reserve(out.size() + n * unit.size());
            for (unsigned long i = 0; i < n; ++i) out += unit;
        } else {
            // An unknown token goes back unchanged, marks included.
            out += "@@" + token + "@@";
        }
        pos = end + 2;
    }
    // Copies what follows the last complete token, including an opening mark that has no closing
    // one.
    out.append(text, pos, std::string::npos);
    return out;
}

std::string Utf16(const std::string& utf8, bool bom) {
    const std::wstring w = Widen(utf8);
    std::string out = bom ? std::string("\xff\xfe") : std::string();
    // Low byte first, so "A" becomes the bytes 41 00. A character outside the basic plane is
    // already two units in a Windows wide string, and each is written in turn.
    for (wchar_t c : w) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
    }
    return out;
}

std::string NoCr(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

// Listens on the pipe an entity names; any client that connects is a fetch.
class PipeWatch {
public:
    PipeWatch() {
        // Overlapped mode lets ConnectNamedPipe return at once and report a client later through
        // the event; otherwise the constructor would block until somebody connected.
        pipe_.reset(CreateNamedPipeW(kEntityPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                                     nullptr));
        // Manual reset keeps the event set once a client has come, so Connected can be asked
        // repeatedly and goes on answering true.
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped_.hEvent = event_.get();
        // A client may connect between the creation of the pipe and this call. ConnectNamedPipe
        // then fails with ERROR_PIPE_CONNECTED and does not signal the event, so it is set by
        // hand.
        if (pipe_.valid() && !ConnectNamedPipe(pipe_.get(), &overlapped_) &&
            GetLastError() == ERROR_PIPE_CONNECTED)
            SetEvent(event_.get());
    }
    ~PipeWatch() {
        // The pending connect still refers to overlapped_ and event_, so it is cancelled before
        // they go. CancelIo reaches only requests made by the calling thread, which is why the
        // object must be destroyed on the thread that created it.
        if (pipe_.valid()) CancelIo(pipe_.get());
    }
    bool Listening() const { return pipe_.valid(); }
    bool Connected() const { return WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

private:
    kvd::FileHandle pipe_;
    kvd::Handle event_;
    OVERLAPPED overlapped_{};
};

// One corpus file prepared in a folder of its own, with a copy of the wrapper.
struct Prepared {
    std::wstring Dir;
    std::wstring Exe;
};

// Needs only File and Encode of the entry; the control tests below pass an entry with just File
// set and get the expanded bytes without re-encoding.
Prepared Prepare(const Entry& e) {
    Prepared p;
    p.Dir = MakeTempDir(L"corpus");
    p.Exe = PlaceWrapper(p.Dir, kProgram, "");
    std::string raw;
    ReadFileBytes(Widen(SourceConfigs() + e.File), raw);
    // Placeholders are filled in before the encoding step, because Expand searches for them as
    // single-byte text and would not find them in UTF-16.
    std::string bytes = Expand(raw, p.Dir);
    if (e.Encode == "utf16le") bytes = Utf16(bytes, false);
    if (e.Encode == "utf16le-bom") bytes = Utf16(bytes, true);
    WriteFileBytes(p.Dir + L"\\" + kProgram + L".xml", bytes);
    // What the external references name: values that must never show up.
    WriteFileBytes(p.Dir + L"\\secret.txt", kLeakFromFile);
    WriteFileBytes(p.Dir + L"\\evil.dtd",
                   std::string("<!ENTITY leak \"") + kLeakFromDtd + "\">\r\n");
    return p;
}

bool Leaks(const std::wstring& text) {
    const std::string s = Narrow(text);
    return s.find(kLeakFromFile) != std::string::npos || s.find(kLeakFromDtd) != std::string::npos;
}

// Windows ends a crashed process with an NTSTATUS error such as 0xC0000005 for an access
// violation, and those start at 0xC0000000. 0xFFFFFFFF lies in that range too but is left out,
// since it is the wrapper's ordinary exit code for "?" and for a rejected file.
bool Crashed(DWORD code) { return code >= 0xC0000000u && code != 0xFFFFFFFFu; }

// The order matters for files that load, where the words run one after another on the same
// service: "install" has to come first, "start" before "stop", and "uninstall" after them. "run"
// and "?" follow once the service is gone.
const char* const kWords[] = {"install", "disabled", "manual",   "automatic", "automatic_delayed",
                              "start",   "pause",    "continue", "stop",      "uninstall",
                              "run",     "?"};

std::wstring ShownNameInScm() {
    kvd::ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    kvd::ScHandle s(m ? OpenServiceW(m.get(), kServiceName, SERVICE_QUERY_CONFIG) : nullptr);
    if (!s) return L"";
    DWORD needed = 0;
    // The first call has no buffer and only reports the size needed; the strings of the answer lie
    // behind the structure in the same buffer. A failure gives an empty string, as an empty
    // display name would.
    QueryServiceConfigW(s.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 16);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(s.get(), config, DWORD(buffer.size()), &needed)) return L"";
    return config->lpDisplayName ? config->lpDisplayName : L"";
}

// The service is removed on both sides of the test. A failed ASSERT leaves WalkCorpus at once and
// skips its own removal, but TearDown still runs.
class Corpus : public ::testing::Test {
protected:
    void SetUp() override { RemoveService(kServiceName, 10000); }
    void TearDown() override { RemoveService(kServiceName, 10000); }
};

// The members that a corpus line may name, as loaded in-process.
std::wstring Member(const VelmoraService& s, const std::string& key) {
    if (key == "name") return s.ServiceName;
    if (key == "displayname") return s.DisplayName;
    if (key == "description") return s.Description;
    if (key == "errlog") return s.ErrLogPath;
    // Sums the rotation rules up in one string, in their order: 7 when the path contains "seven",
    // otherwise 0, then a colon and the size limit, with semicolons between rules. Two rules could
    // read "7:1024;0:2048".
    if (key == "rotate") {
        std::wstring all;
        for (const auto& r : s.RotateLogs)
            all += (all.empty() ? L"" : L";") +
                   std::to_wstring(r->Path.find(L"seven") != std::wstring::npos ? 7 : 0) + L":" +
                   std::to_wstring(r->SizeCutoff);
        return all;
    }
    // A mistyped key in the table thus fails the comparison instead of passing unnoticed.
    return L"<unknown key>";
}

// Walks every corpus entry through every command word.
void WalkCorpus() {
    const std::vector<Entry> all = ReadCorpus();
    ASSERT_GE(all.size(), 40u) << "corpus table missing or short";
    // Listens before the first file is loaded and stays for the whole walk, so a connection from
    // this process or from one of the wrapper's is noticed.
    PipeWatch pipe;
    ASSERT_TRUE(pipe.Listening());

    // The first COM program in a prefix may start Wine's own services, which would keep
    // captured output pipes open; start them here, without pipes.
    const ULONGLONG warm = GetTickCount64();
    {
        kvd::ProcessHandles first = Start(L"\"" + BinDir() + L"\\VelmoraServiceWrapper.exe\"");
        if (first.process) WaitForSingleObject(first.process.get(), 120000);
    }
    std::printf("  (first start of the wrapper: %llu ms)\n", GetTickCount64() - warm);

    // KVD_CORPUS_ONLY=text walks only the files whose names hold that text.
    const std::string only = Narrow(Env(L"KVD_CORPUS_ONLY"));
    int loads = 0, rejects = 0;
    for (const Entry& e : all) {
        if (!only.empty() && e.File.find(only) == std::string::npos) continue;
        SCOPED_TRACE("corpus.txt line " + std::to_string(e.Line) + ": " + e.File);
        const Prepared p = Prepare(e);
        const ULONGLONG started = GetTickCount64();

        // First one word alone, bounded: a file that makes the loader hang stops here.
        const RunResult first = RunProgram(L"\"" + p.Exe + L"\" ?", 60000, p.Dir);
        std::printf("  %-32s %-6s %6llu ms  %s\n", e.File.c_str(), e.Loads ? "load" : "reject",
                    GetTickCount64() - started, first.timedOut ? "HUNG" : "");
        std::fflush(stdout);
        EXPECT_FALSE(first.timedOut) << "loading the file did not end within 60 s";
        // The in-process load below has no time limit, so a file that hung the wrapper would hang
        // the whole test there.
        if (first.timedOut) continue;

        // In-process: exactly what the loader made of the file.
        {
            VelmoraService service;
            service.LoadConfiguration(p.Exe);
            EXPECT_EQ(service.ConfigLoaded, e.Loads) << Narrow(service.ConfigError);
            // The remaining checks choose their branch by e.Loads and would only add misleading
            // failures once the outcome differs.
            if (service.ConfigLoaded != e.Loads) continue;
            for (const std::wstring* v :
                 {&service.DisplayName, &service.Description, &service.Executable,
                  &service.StartArgument, &service.StopArgument, &service.ErrLogPath})
                EXPECT_FALSE(Leaks(*v)) << Narrow(*v);
            EXPECT_FALSE(Leaks(service.ServiceName));
            if (e.Loads && !e.Detail.empty()) {
                // Splits at the first equals sign, so the expected value may contain more of them:
                // "displayname=A=B" expects "A=B".
                const size_t eq = e.Detail.find('=');
                const std::string key = e.Detail.substr(0, eq);
                EXPECT_EQ(Narrow(Member(service, key)), e.Detail.substr(eq + 1)) << key;
            }
        }

        if (!e.Loads) {
            ++rejects;
            // Nothing acts on a rejected file, so the words can run side by side.
            std::vector<std::future<RunResult>> runs;
            for (const char* word : kWords)
                runs.push_back(std::async(std::launch::async, [&p, word] {
                    return RunProgram(L"\"" + p.Exe + L"\" " + Widen(word), 120000, p.Dir);
                }));
            for (size_t i = 0; i < runs.size(); ++i) {
                SCOPED_TRACE(kWords[i]);
                const RunResult r = runs[i].get();
                ASSERT_FALSE(r.timedOut);
                EXPECT_EQ(r.exitCode, 0xFFFFFFFFu);
                EXPECT_EQ(NoCr(r.out), "\nNo configuration file or configuration file error.\n");
                EXPECT_NE(r.err.find(e.Detail), std::string::npos) << r.err;
                // Empty error output yields a zero character here and fails, so a rejected file
                // must produce a message that ends with a line break.
                EXPECT_EQ(r.err.empty() ? '\0' : r.err.back(), '\n');
            }
            EXPECT_FALSE(ServiceExists(kServiceName));
        } else {
            ++loads;
            VelmoraService loaded;
            loaded.LoadConfiguration(p.Exe);
            // What the service manager is expected to show after "install": the display name, or
            // the description when there is none.
            const std::wstring shown =
                loaded.DisplayName.empty() ? loaded.Description : loaded.DisplayName;
            for (const char* word : kWords) {
                SCOPED_TRACE(word);
                const std::string w = word;
                if (w == "run") {
                    ASSERT_TRUE(WaitFor(60000, NoServiceStarting)) << "a service start never ended";
                }
                const RunResult r = RunProgram(L"\"" + p.Exe + L"\" " + Widen(w), 120000, p.Dir);
                ASSERT_FALSE(r.timedOut);
                // Without this, a program that could not be started would be judged by an exit
                // code that means nothing.
                ASSERT_EQ(r.createError, 0u);
                EXPECT_FALSE(Crashed(r.exitCode)) << std::hex << r.exitCode;
                const std::string out = NoCr(r.out);
                EXPECT_EQ(out.compare(0, 1, "\n"), 0);
                EXPECT_EQ(out.find("No configuration file"), std::string::npos);
                if (w == "?") {
                    EXPECT_EQ(r.exitCode, 0xFFFFFFFFu);
                    EXPECT_EQ(out.compare(0, 33, "\n\nUsage: \n\n KvdCorpus.exe command"), 0)
                        << out;
                } else if (w == "run") {
                    EXPECT_EQ(r.exitCode, 0u);
                    EXPECT_EQ(out, "\n");
                } else if (w == "install" && r.exitCode == 0) {
                    EXPECT_TRUE(ServiceExists(loaded.ServiceName));
                    const std::wstring inScm = ShownNameInScm();
                    EXPECT_FALSE(Leaks(inScm));
                    // ShownNameInScm looks up the fixed service name, so its answer can be
                    // compared only when the file itself uses that name.
                    if (!shown.empty() && wcscmp(loaded.ServiceName, kServiceName) == 0) {
                        EXPECT_EQ(inScm, shown);
                    }
                } else if (w == "start" && ServiceExists(kServiceName)) {
                    EXPECT_EQ(out.find("\nStart Command Given. Executing \"sc.exe start \""), 0u)
                        << out;
                    // The result is ignored on purpose: the configured program need not be able to
                    // run. The wait only gives the service time to settle before the next word.
                    WaitServiceState(kServiceName, SERVICE_RUNNING, 10000);
                } else if (w == "stop" && ServiceExists(kServiceName)) {
                    WaitServiceState(kServiceName, SERVICE_STOPPED, 15000);
                } else if (w == "uninstall") {
                    EXPECT_EQ(out.find("\nUninstall Command Given. Executing \"sc.exe delete \""),
                              0u)
                        << out;
                    // The service manager drops a deleted service only when it has stopped and its
                    // last handle is closed, so the disappearance is polled for rather than
                    // expected at once.
                    EXPECT_TRUE(WaitFor(15000, [] { return !ServiceExists(kServiceName); }));
                }
            }
            RemoveService(kServiceName, 10000);
            // A file may name its service differently, and the fixture's clean-up knows only the
            // fixed name.
            if (wcscmp(loaded.ServiceName, kServiceName) != 0)
                RemoveService(loaded.ServiceName, 10000);
        }
        // Checked per file so that the trace names the culprit. Since the event stays set, files
        // after it fail too; the first one reported is the one to look at, unless a file before it
        // was skipped by one of the continues above.
        EXPECT_FALSE(pipe.Connected()) << "an external entity was fetched";
    }
    std::printf("corpus: %d files load, %d are rejected\n", loads, rejects);
}

TEST_F(Corpus, EveryFileThroughEveryCommandWord) { WalkCorpus(); }

// Whether the leak checks above can fail on this machine: read with external resolution
// switched on, a reader that fetches brings in what an external reference names. Tried
// for each way of referring, with and without validation.
TEST(CorpusControl, ExternalReferencesAreFetchedWhenResolutionIsOn) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    PipeWatch pipe;
    int fetched = 0;
    for (const char* file :
         {"external_entity_relative.xml", "external_entity_file_url.xml", "external_dtd.xml",
          "external_parameter_entity.xml", "external_entity_pipe.xml"}) {
        for (VARIANT_BOOL validate : {VARIANT_FALSE, VARIANT_TRUE}) {
            Entry e;
            e.File = file;
            const Prepared p = Prepare(e);
            const CLSID clsid = {
                0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
            IXMLDOMDocument2* doc = nullptr;
            ASSERT_TRUE(
                SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument2,
                                           reinterpret_cast<void**>(&doc))));
            // With synchronous loading, load returns only when the document is complete, so ok and
            // the nodes can be used right away.
            doc->put_async(VARIANT_FALSE);
            doc->put_validateOnParse(validate);
            doc->put_resolveExternals(VARIANT_TRUE);
            VARIANT prohibit;
            VariantInit(&prohibit);
            prohibit.vt = VT_BOOL;
            // MSXML 6 refuses a document with a DTD by default. Left that way, the files would
            // fail to load and the control would show nothing about fetching.
            prohibit.boolVal = VARIANT_FALSE;
            BSTR prop = SysAllocString(L"ProhibitDTD");
            doc->setProperty(prop, prohibit);
            // The caller keeps ownership of strings passed in, so the property name is freed here,
            // while VariantClear below frees the one inside source.
            SysFreeString(prop);
            VARIANT source;
            VariantInit(&source);
            source.vt = VT_BSTR;
            source.bstrVal = SysAllocString((p.Dir + L"\\KvdCorpus.xml").c_str());
            VARIANT_BOOL ok = VARIANT_FALSE;
            doc->load(source, &ok);
            VariantClear(&source);
            std::wstring text;
            BSTR query = SysAllocString(L"//service/displayname");
            IXMLDOMNode* node = nullptr;
            // selectSingleNode returns S_FALSE when nothing matches, which SUCCEEDED would accept,
            // hence the exact comparison with S_OK. If any step fails, text stays empty and the
            // file counts as not fetched.
            if (ok == VARIANT_TRUE && doc->selectSingleNode(query, &node) == S_OK && node) {
                BSTR value = nullptr;
                if (SUCCEEDED(node->get_text(&value)) && value) text = value;
                SysFreeString(value);
                node->Release();
            }
            SysFreeString(query);
            doc->Release();
            const bool leaked = Leaks(text);
            fetched += leaked ? 1 : 0;
            std::printf("  %-32s validate=%d loaded=%d fetched=%d\n", file, validate ? 1 : 0,
                        ok == VARIANT_TRUE ? 1 : 0, leaked ? 1 : 0);
        }
    }
    // PipeWatch never writes to its pipe, so an entity that points there cannot bring in a marker
    // text. A fetch of that kind shows only as a connection.
    const bool pipeFetched = pipe.Connected();
    std::printf("  pipe connected: %d\n", pipeFetched ? 1 : 0);
    CoUninitialize();
    // Wine's reader never fetches, whatever the settings: there the leak checks hold
    // trivially, and this says so instead of passing.
    if (fetched == 0 && !pipeFetched)
        GTEST_SKIP() << "this reader never fetches external references, even with "
                        "resolveExternals on: the leak checks above cannot fail here";
}

// What a fix for the expansion blowup can rely on: with the loader's own settings the
// blowup file loads at once (only reading its text expands it), and the document type is
// there right after loading, so a file with a DTD can be refused before any value is read
// (MSXML 6 on Windows refuses such files anyway: it prohibits DTDs by default).
TEST(CorpusControl, DocumentTypeIsKnownRightAfterLoading) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The flag says whether the file is expected to have a document type. The last file has none
    // and proves that the check can also give a negative answer.
    for (const auto& file :
         {std::make_pair("entity_quadratic_blowup.xml", true),
          std::make_pair("dtd_internal_entity.xml", true), std::make_pair("utf8_bom.xml", false)}) {
        Entry e;
        e.File = file.first;
        const Prepared p = Prepare(e);
        const CLSID clsid = {
            0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
        // The object is asked for the newer interface, which derives from this one, so the base
        // pointer can hold it; nothing here needs the added methods.
        IXMLDOMDocument* doc = nullptr;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                               kIidDomDocument2, reinterpret_cast<void**>(&doc))));
        doc->put_async(VARIANT_FALSE);
        doc->put_validateOnParse(VARIANT_FALSE);
        doc->put_resolveExternals(VARIANT_FALSE);
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_BSTR;
        source.bstrVal = SysAllocString((p.Dir + L"\\KvdCorpus.xml").c_str());
        // The time covers loading and fetching the document type only. No text is read in between,
        // because that is what would set off the expansion.
        const ULONGLONG started = GetTickCount64();
        VARIANT_BOOL ok = VARIANT_FALSE;
        doc->load(source, &ok);
        VariantClear(&source);
        IXMLDOMDocumentType* type = nullptr;
        const HRESULT hr = doc->get_doctype(&type);
        const ULONGLONG ms = GetTickCount64() - started;
        EXPECT_TRUE(ok == VARIANT_TRUE) << file.first;
        // Without a document type, get_doctype returns S_FALSE and a null pointer, so both are
        // tested.
        EXPECT_EQ(hr == S_OK && type != nullptr, file.second) << file.first;
        EXPECT_LT(ms, 10000u) << file.first;
        if (type) type->Release();
        doc->Release();
    }
    CoUninitialize();
}

}  // namespace
