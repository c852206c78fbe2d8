// Configuration of the wrapper's one service object, read from the XML file beside the
// program through MSXML 6.
#include "VelmoraService.h"

#include <msxml2.h>
#include <oleauto.h>

#include <array>
#include <cwchar>
#include <optional>
#include <vector>

#include "ConfigRules.h"
#include "ConsoleTexts.h"
#include "ServiceAccount.h"
#include "win/com_ptr.h"
#include "win/shared_read.h"
#include "win/system_message.h"
#include "win/system_path.h"
#include "win/unique_bstr.h"
#include "win/unique_handle.h"

namespace {

// {88d96a05-f192-11d4-a65f-0040963251e5}
const CLSID kClsidDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
// {2933bf81-7b36-11d2-b20e-00c04f983e60}
const IID kIidXmlDomDocument = {
    0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// COM and automation, loaded from the system folder for the read alone and released after
// it, so that they and what the XML component pulled in can leave the running service's
// memory. (They leave only where the component agrees to be unloaded: under Wine 8 msxml3
// never does, and keeps the rest mapped.)
class ComLibraries {
public:
    ComLibraries() : ole32_(Load(L"ole32.dll")), oleaut32_(Load(L"oleaut32.dll")) {
        Get(ole32_, "CoInitialize", Initialize);
        Get(ole32_, "CoUninitialize", Uninitialize);
        Get(ole32_, "CoCreateInstance", CreateInstance);
        Get(oleaut32_, "SysAllocStringLen", AllocString);
        Get(oleaut32_, "SysFreeString", FreeString);
        Get(oleaut32_, "SysStringLen", StringLength);
    }
    ComLibraries(const ComLibraries&) = delete;
    ComLibraries& operator=(const ComLibraries&) = delete;
    ~ComLibraries() {
        if (oleaut32_) FreeLibrary(oleaut32_);
        if (ole32_) FreeLibrary(ole32_);
    }
    bool Loaded() const {
        return Initialize && Uninitialize && CreateInstance && AllocString && FreeString &&
               StringLength;
    }
    // The Windows error of a library that did not load.
    DWORD Error() const { return error_; }

    // A string of the loaded automation library, and one to be filled by a call.
    kvd::UniqueBstr String(const std::wstring& text) const {
        return kvd::UniqueBstr(FreeString, AllocString(text.c_str(), UINT(text.size())));
    }
    kvd::UniqueBstr EmptyString() const { return kvd::UniqueBstr(FreeString); }
    std::wstring Text(const kvd::UniqueBstr& b) const {
        return b.get() ? std::wstring(b.get(), StringLength(b.get())) : std::wstring();
    }

    decltype(&CoInitialize) Initialize = nullptr;
    decltype(&CoUninitialize) Uninitialize = nullptr;
    decltype(&CoCreateInstance) CreateInstance = nullptr;
    decltype(&SysAllocStringLen) AllocString = nullptr;
    decltype(&SysFreeString) FreeString = nullptr;
    decltype(&SysStringLen) StringLength = nullptr;

private:
    HMODULE Load(const wchar_t* name) {
        HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // A system without the search flags (Windows 7 before its 2011 update) is given the
        // full path in the system folder instead.
        if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
            const std::wstring path = kvd::SystemProgramPath(name);
            if (!path.empty()) module = LoadLibraryW(path.c_str());
        }
        if (!module) error_ = GetLastError();
        return module;
    }
    template <typename F>
    static void Get(HMODULE module, const char* name, F& f) {
        // Through the generic function type, which converts to any other without a warning.
        f = module ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                   : nullptr;
    }

    DWORD error_ = 0;  // declared first: the loads below set it
    HMODULE ole32_;
    HMODULE oleaut32_;
};

// COM for this thread while the loader runs.
class ComApartment {
public:
    explicit ComApartment(const ComLibraries& com) : com_(com), hr_(com.Initialize(nullptr)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(hr_)) com_.Uninitialize();
    }
    HRESULT result() const { return hr_; }

private:
    const ComLibraries& com_;
    HRESULT hr_;
};

std::wstring Hex(HRESULT hr) { return kvd::HexCode(std::uint32_t(hr)); }

// Why the file cannot be read at all, before the XML component tries: missing, a folder,
// held open by another program, or beyond the size limit. True when it can be read.
bool CanOpen(const std::wstring& path, std::wstring& error) {
    const std::wstring prefix = L"Couldn't load configuration file at: " + kvd::Quoted(path) + L": ";
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = prefix + kvd::ErrorText(GetLastError()) + L".";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = prefix + L"it is a folder, not a file.";
        return false;
    }
    const kvd::FileHandle file = kvd::OpenSharedRead(path);
    if (!file) {
        error = prefix + kvd::ErrorText(GetLastError()) + L".";
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        error = prefix + kvd::ErrorText(GetLastError()) + L".";
        return false;
    }
    if (std::uint64_t(size.QuadPart) > kvd::MaxConfigSize) {
        error = kvd::FileBeyondLimit(path, std::uint64_t(size.QuadPart));
        return false;
    }
    return true;
}

// The configuration file, loaded into an MSXML 6 document. Declared in this order, the
// document goes before the apartment, and the apartment before its libraries.
class ConfigDocument {
public:
    // unitsRead counts the UTF-16 units of every value read.
    explicit ConfigDocument(std::uint64_t& unitsRead) : unitsRead_(unitsRead) {}
    // Loads the file; false, with the reason for the console, when it cannot be read.
    bool Open(const std::wstring& path, std::wstring& error);
    // The text of the first element of that name below an element named service. False,
    // with the reason set, when the query itself failed or the values read so far pass the
    // size limit; an absent element is no failure.
    bool Read(const std::wstring& element, std::wstring& value, bool& found, std::wstring& error);
    // Whether such an element is there, without reading its text.
    bool Present(const std::wstring& element, bool& found, std::wstring& error) const;
    // Every element of that name below an element named service, in document order, with
    // the text of its attribute of each name (absent ones count as not found); the texts
    // count towards the size limit like the values of Read.
    struct Attribute {
        std::wstring Value;
        bool Found = false;
    };
    bool ReadEach(const std::wstring& element, const wchar_t* const (&names)[2],
                  std::vector<std::array<Attribute, 2>>& each, std::wstring& error);

private:
    // What the parser says about a load that failed with hr; empty when it says nothing.
    std::wstring ParserError(HRESULT hr) const;
    // The element below service, or none (node left empty); false with the error when the
    // query itself failed.
    bool Select(const std::wstring& element, kvd::ComPtr<IXMLDOMNode>& node,
                std::wstring& error) const;

    ComLibraries libraries_;
    std::optional<ComApartment> apartment_;
    kvd::ComPtr<IXMLDOMDocument> doc_;
    std::wstring path_;
    std::uint64_t& unitsRead_;
};

bool ConfigDocument::Open(const std::wstring& path, std::wstring& error) {
    path_ = path;
    if (!libraries_.Loaded()) {
        error = L"Couldn't load COM (error " + std::to_wstring(libraries_.Error()) + L").";
        return false;
    }
    apartment_.emplace(libraries_);
    if (FAILED(apartment_->result())) {
        error = L"Couldn't initialise COM (error " + Hex(apartment_->result()) + L").";
        return false;
    }
    HRESULT hr =
        libraries_.CreateInstance(kClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER,
                                  kIidXmlDomDocument, reinterpret_cast<void**>(doc_.put()));
    if (FAILED(hr) || doc_.get() == nullptr) {
        error = L"Couldn't create the MSXML 6 document (error " + Hex(hr) + L").";
        return false;
    }
    // External entities and DTDs must never be fetched while reading the file.
    if (FAILED(hr = doc_->put_async(VARIANT_FALSE)) ||
        FAILED(hr = doc_->put_validateOnParse(VARIANT_FALSE)) ||
        FAILED(hr = doc_->put_resolveExternals(VARIANT_FALSE))) {
        error = L"Couldn't prepare the MSXML 6 document (error " + Hex(hr) + L").";
        return false;
    }
    // The file is looked at once COM and the component are up, so that a program started
    // without its file still brings up what they start on first use.
    if (!CanOpen(path_, error)) return false;
    {
        const kvd::UniqueBstr sourcePath = libraries_.String(path_);
        VARIANT source{};  // what VariantInit would set, and the value
        source.vt = VT_BSTR;
        source.bstrVal = sourcePath.get();
        VARIANT_BOOL loaded = VARIANT_FALSE;
        hr = doc_->load(source, &loaded);
        if (FAILED(hr) || loaded != VARIANT_TRUE) {
            error = L"Couldn't load configuration file at: " + kvd::Quoted(path_) + L".";
            const std::wstring parser = ParserError(hr);
            if (!parser.empty()) error += L"\n" + parser;
            return false;
        }
    }
    // A document type can declare entities that expand without bound when a value is read.
    // MSXML 6 refuses them by default on Windows; readers that do not are held to the same.
    kvd::ComPtr<IXMLDOMDocumentType> doctype;
    if (SUCCEEDED(doc_->get_doctype(doctype.put())) && doctype.get() != nullptr) {
        error = L"Couldn't load configuration file at: " + kvd::Quoted(path_) +
                L": a document type (DTD) is not accepted.";
        return false;
    }
    return true;
}

std::wstring ConfigDocument::ParserError(HRESULT hr) const {
    kvd::ComPtr<IXMLDOMParseError> parse;
    long code = 0, line = 0, column = 0;
    kvd::UniqueBstr reason = libraries_.EmptyString();
    if (SUCCEEDED(doc_->get_parseError(parse.put())) && parse.get() != nullptr) {
        if (FAILED(parse->get_errorCode(&code))) code = 0;
        if (FAILED(parse->get_line(&line))) line = 0;
        if (FAILED(parse->get_linepos(&column))) column = 0;
        if (FAILED(parse->get_reason(reason.put()))) reason.reset();
    }
    // A load that failed by itself, with no parse error to show for it.
    if (code == 0 && FAILED(hr)) code = long(hr);
    if (code == 0 && reason.get() == nullptr) return std::wstring();
    return kvd::ParseErrorText(libraries_.Text(reason), line, column, code);
}

bool ConfigDocument::Read(const std::wstring& element, std::wstring& value, bool& found,
                          std::wstring& error) {
    found = false;
    kvd::ComPtr<IXMLDOMNode> node;
    if (!Select(element, node, error)) return false;
    if (!node) return true;
    kvd::UniqueBstr text = libraries_.EmptyString();
    if (FAILED(node->get_text(text.put()))) return true;
    // Counted before it is copied: one element's text is in every element that holds it, and
    // nested elements would otherwise multiply a file's text without bound.
    unitsRead_ += text.get() ? libraries_.StringLength(text.get()) : 0;
    if (unitsRead_ * 2 > kvd::MaxConfigSize) {
        error = kvd::ValuesBeyondLimit(path_);
        return false;
    }
    value = libraries_.Text(text);
    found = true;
    return true;
}

bool ConfigDocument::Present(const std::wstring& element, bool& found,
                             std::wstring& error) const {
    kvd::ComPtr<IXMLDOMNode> node;
    found = false;
    if (!Select(element, node, error)) return false;
    found = node.get() != nullptr;
    return true;
}

bool ConfigDocument::Select(const std::wstring& element, kvd::ComPtr<IXMLDOMNode>& node,
                            std::wstring& error) const {
    const kvd::UniqueBstr query = libraries_.String(kvd::ServiceQuery(element));
    const HRESULT hr = doc_->selectSingleNode(query.get(), node.put());
    if (FAILED(hr)) {
        error = L"Couldn't read element " + kvd::Quoted(element) + L" of configuration file " +
                kvd::Quoted(path_) + L" (error " + Hex(hr) + L").";
        return false;
    }
    if (hr != S_OK) node.reset();
    return true;
}

bool ConfigDocument::ReadEach(const std::wstring& element, const wchar_t* const (&names)[2],
                              std::vector<std::array<Attribute, 2>>& each, std::wstring& error) {
    each.clear();
    const kvd::UniqueBstr query = libraries_.String(kvd::ServiceQuery(element));
    kvd::ComPtr<IXMLDOMNodeList> nodes;
    HRESULT hr = doc_->selectNodes(query.get(), nodes.put());
    long count = 0;
    if (SUCCEEDED(hr) && nodes.get() != nullptr) hr = nodes->get_length(&count);
    if (FAILED(hr)) {
        error = L"Couldn't read the elements " + kvd::Quoted(element) + L" of configuration file " +
                kvd::Quoted(path_) + L" (error " + Hex(hr) + L").";
        return false;
    }
    for (long i = 0; i < count; ++i) {
        kvd::ComPtr<IXMLDOMNode> node;
        kvd::ComPtr<IXMLDOMNamedNodeMap> attributes;
        std::array<Attribute, 2> read;
        if (SUCCEEDED(nodes->get_item(i, node.put())) && node.get() != nullptr &&
            SUCCEEDED(node->get_attributes(attributes.put())) && attributes.get() != nullptr) {
            for (int a = 0; a < 2; ++a) {
                const kvd::UniqueBstr name = libraries_.String(names[a]);
                kvd::ComPtr<IXMLDOMNode> attribute;
                if (attributes->getNamedItem(name.get(), attribute.put()) != S_OK ||
                    attribute.get() == nullptr)
                    continue;
                kvd::UniqueBstr text = libraries_.EmptyString();
                if (FAILED(attribute->get_text(text.put()))) continue;
                unitsRead_ += text.get() ? libraries_.StringLength(text.get()) : 0;
                if (unitsRead_ * 2 > kvd::MaxConfigSize) {
                    error = kvd::ValuesBeyondLimit(path_);
                    return false;
                }
                read[a].Value = libraries_.Text(text);
                read[a].Found = true;
            }
        }
        each.push_back(std::move(read));
    }
    return true;
}

// The optional elements that are taken as they are, in the order they are read; an absent
// one leaves its member empty.
struct OptionalElement {
    const wchar_t* Name;
    std::wstring VelmoraService::*Member;
};
const OptionalElement kOptionalElements[] = {
    {L"pauseargument", &VelmoraService::PauseArgument},
    {L"continueargument", &VelmoraService::ContinueArgument},
    {L"description", &VelmoraService::Description},
    {L"displayname", &VelmoraService::DisplayName},
    {L"workingdir", &VelmoraService::WorkingDir},
    {L"dependency", &VelmoraService::Dependencies},
};

}  // namespace

VelmoraService::VelmoraService() { LoadConfiguration(); }

VelmoraService::VelmoraService(Unread) {}

VelmoraService::~VelmoraService() { ForgetPassword(); }

void VelmoraService::ForgetPassword() {
    if (!ServicePassword.empty())
        SecureZeroMemory(&ServicePassword[0], ServicePassword.size() * sizeof(wchar_t));
    ServicePassword.clear();
}

void VelmoraService::LoadConfiguration() {
    ConfigLoaded = false;
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A cut-off path would name some other file beside some other program.
    if (length < 4 || length >= MAX_PATH) {
        ConfigError = L"Couldn't determine the program's own path.";
        return;
    }
    LoadConfiguration(std::wstring(path, length));
}

void VelmoraService::LoadConfiguration(const std::wstring& programPath) {
    std::uint64_t unitsRead = 0;
    ReadFile(programPath, unitsRead);
    // What the service would be handed, loaded or not, is held to the same limit.
    if (unitsRead * 2 > kvd::MaxConfigSize ||
        kvd::EncodeConfig(Record()).size() - kvd::ConfigHeaderSize > kvd::MaxConfigSize)
        RefuseBeyondLimit();
}

void VelmoraService::RefuseBeyondLimit() {
    kvd::ConfigRecord kept;
    kept.ModuleDir = ModuleDir;
    kept.ModuleName = ModuleName;
    kept.ConfigPath = ConfigPath;
    kept.Error = kvd::ValuesBeyondLimit(ConfigPath);
    kept.LogDir = LogDir;
    kept.ErrLogPath = ErrLogPath;
    kept.OutLogPath = OutLogPath;
    kept.WrapperLogPath = WrapperLogPath;
    // Log paths made of a value beyond the limit are not kept either.
    if (kvd::EncodeConfig(kept).size() - kvd::ConfigHeaderSize > kvd::MaxConfigSize) {
        kept.LogDir.clear();
        kept.ErrLogPath.clear();
        kept.OutLogPath.clear();
        kept.WrapperLogPath.clear();
    }
    Apply(kept);
}

void VelmoraService::ReadFile(const std::wstring& programPath, std::uint64_t& unitsRead) {
    ConfigLoaded = false;
    ConfigError.clear();
    RotateLogs.clear();
    Environment.clear();
    ServiceAccount.clear();
    PasswordGiven = false;
    ForgetPassword();
    if (programPath.size() < 4 || !kvd::SplitProgramPath(programPath, ModuleDir, ModuleName)) {
        ConfigError = L"The program path " + kvd::Quoted(programPath) +
                      L" has no folder or too short a file name.";
        return;
    }
    ConfigPath = ModuleDir + ModuleName + L".xml";

    ConfigDocument doc(unitsRead);
    if (!doc.Open(ConfigPath, ConfigError)) return;

    // A required element that is absent ends loading with the reason set.
    auto required = [&](const std::wstring& element, std::wstring& value) {
        bool found = false;
        if (!doc.Read(element, value, found, ConfigError)) return false;
        if (!found)
            ConfigError = L"Required element " + kvd::Quoted(element) +
                          L" is missing in configuration file " + kvd::Quoted(ConfigPath) + L".";
        return found;
    };

    std::wstring name;
    if (!required(L"name", name)) return;
    if (name.size() > kvd::MaxServiceNameLength) {
        ConfigError = L"Element \"name\" is longer than " +
                      std::to_wstring(kvd::MaxServiceNameLength) + L" characters.";
        return;
    }
    std::wmemcpy(ServiceName, name.c_str(), name.size() + 1);

    for (int n = kvd::FirstRotateLog; n <= kvd::LastRotateLog; ++n) {
        const std::wstring pathElement = kvd::RotateLogPathElement(n);
        const std::wstring cutoffElement = kvd::RotateLogCutoffElement(n);
        auto entry = std::make_unique<RotateLogEntry>();
        bool found = false;
        if (!doc.Read(pathElement, entry->Path, found, ConfigError)) return;
        if (!found) continue;  // a gap does not end the scan
        std::wstring cutoff;
        if (!doc.Read(cutoffElement, cutoff, found, ConfigError)) return;
        if (!found) {
            ConfigError =
                L"Element " + kvd::Quoted(pathElement) + L" has no " + kvd::Quoted(cutoffElement) + L".";
            return;
        }
        entry->Path = kvd::FromProgramFolder(ModuleDir, entry->Path);
        entry->SizeCutoff = DWORD(kvd::ParseDecimal(cutoff));
        RotateLogs.push_back(std::move(entry));
    }

    if (!required(L"executable", Executable)) return;
    CommandPrefix = kvd::CommandPrefixFor(Executable);
    // Relative paths mean the same to every command and to the service, whose current
    // folder is the system's: they are read from the program's folder. A bare program
    // name is left to the search Windows makes for it.
    if (kvd::NamesAPath(Executable)) Executable = kvd::FromProgramFolder(ModuleDir, Executable);

    std::wstring logPath;
    if (!required(L"logpath", logPath)) return;
    const std::wstring fullLogPath = kvd::FromProgramFolder(ModuleDir, logPath);
    const DWORD attributes = GetFileAttributesW(fullLogPath.c_str());
    const bool isDirectory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    kvd::LogPaths logs;
    // The rule for a path prefix holds for the text as written: a bare word must be a folder.
    if ((!isDirectory && logPath.find(L'\\') == std::wstring::npos) ||
        !kvd::LogPathsFor(fullLogPath, isDirectory, ModuleName, logs)) {
        ConfigError = L"Element \"logpath\" (" + kvd::Quoted(logPath) +
                      L") names no existing folder (" + kvd::Quoted(fullLogPath) +
                      L") and holds no backslash.";
        return;
    }
    LogDir = logs.Dir;
    ErrLogPath = logs.Err;
    OutLogPath = logs.Out;
    WrapperLogPath = logs.Wrapper;

    if (!required(L"startargument", StartArgument)) return;
    if (!required(L"stopargument", StopArgument)) return;
    for (const OptionalElement& optional : kOptionalElements) {
        bool found = false;
        if (!doc.Read(optional.Name, this->*optional.Member, found, ConfigError)) return;
    }
    WorkingDir = kvd::FromProgramFolder(ModuleDir, WorkingDir);
    for (const wchar_t* element : kvd::ExtensionElements) {
        std::wstring text;
        bool found = false;
        if (!doc.Read(element, text, found, ConfigError)) return;
        if (found && !kvd::ApplyExtension(element, text, Extensions, ConfigError)) return;
    }

    // Values are never part of a reason: they may hold secrets.
    const wchar_t* const variableAttributes[2] = {L"name", L"value"};
    std::vector<std::array<ConfigDocument::Attribute, 2>> variables;
    if (!doc.ReadEach(L"environment", variableAttributes, variables, ConfigError)) return;
    for (const auto& v : variables) {
        const std::wstring variable = v[0].Found ? v[0].Value : std::wstring();
        if (!kvd::CheckEnvironmentName(variable, ConfigError)) return;
        Environment.push_back(kvd::EnvironmentVariable{variable, v[1].Value});
    }

    std::wstring account;
    bool accountFound = false;
    if (!doc.Read(L"serviceaccount", account, accountFound, ConfigError)) return;
    ServiceAccount = kvd::AccountName(account);
    // The password's text is read only for install; the others need to know it is there.
    if (!doc.Present(L"servicepassword", PasswordGiven, ConfigError)) return;
    kvd::AccountKind kind = kvd::AccountKind::LocalSystem;
    if (!kvd::CheckServiceAccount(ServiceAccount, PasswordGiven, kind, ConfigError)) return;
    if (ReadsPassword && PasswordGiven) {
        bool found = false;
        if (!doc.Read(L"servicepassword", ServicePassword, found, ConfigError)) return;
    }

    if (DisplayName.empty() && Description.empty()) {
        ConfigError = L"Neither \"displayname\" nor \"description\" is given.";
        return;
    }
    ConfigLoaded = true;
}
