// Configuration of the wrapper's one service object, read from the XML file beside the
// program through MSXML 6.
#include "VelmoraService.h"

#include <msxml2.h>
#include <oleauto.h>

#include <cwchar>

#include "ConfigRules.h"

namespace {

// {88d96a05-f192-11d4-a65f-0040963251e5}
const CLSID kClsidDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
// {2933bf81-7b36-11d2-b20e-00c04f983e60}
const IID kIidXmlDomDocument = {
    0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// One COM reference, released when it goes.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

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
            wchar_t dir[MAX_PATH];
            const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
            if (n > 0 && n < MAX_PATH)
                module = LoadLibraryW((std::wstring(dir, n) + L"\\" + name).c_str());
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

class Bstr {
public:
    explicit Bstr(const ComLibraries& com) : com_(com) {}
    Bstr(const ComLibraries& com, const std::wstring& text)
        : com_(com), b_(com.AllocString(text.c_str(), UINT(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { com_.FreeString(b_); }
    BSTR get() const { return b_; }
    BSTR* put() {
        com_.FreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::wstring text() const {
        return b_ ? std::wstring(b_, com_.StringLength(b_)) : std::wstring();
    }

private:
    const ComLibraries& com_;
    BSTR b_ = nullptr;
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

std::wstring Hex(HRESULT hr) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring s = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[(DWORD(hr) >> shift) & 0xF];
    return s;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

enum class Lookup { Found, Absent, Failed };

// The text of the first element of that name below an element named service.
Lookup ReadElement(const ComLibraries& com, IXMLDOMDocument* doc, const std::wstring& element,
                   std::wstring& value, HRESULT& hr) {
    Bstr query(com, kvd::ServiceQuery(element));
    ComRef<IXMLDOMNode> node;
    hr = doc->selectSingleNode(query.get(), node.put());
    if (FAILED(hr)) return Lookup::Failed;
    if (hr != S_OK || node.get() == nullptr) return Lookup::Absent;
    Bstr text(com);
    if (FAILED(node->get_text(text.put()))) return Lookup::Absent;
    value = text.text();
    return Lookup::Found;
}

}  // namespace

VelmoraService::VelmoraService() {
    LoadConfiguration();
    StopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

VelmoraService::~VelmoraService() = default;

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
    ConfigLoaded = false;
    ConfigError.clear();
    RotateLogs.clear();
    if (programPath.size() < 4 || !kvd::SplitProgramPath(programPath, ModuleDir, ModuleName)) {
        ConfigError = L"The program path " + Quoted(programPath) +
                      L" has no folder or too short a file name.";
        return;
    }
    ConfigPath = ModuleDir + ModuleName + L".xml";

    // Declared in this order, the document goes before the apartment, and the apartment
    // before its libraries.
    ComLibraries libraries;
    if (!libraries.Loaded()) {
        ConfigError = L"Couldn't load COM (error " + std::to_wstring(libraries.Error()) + L").";
        return;
    }
    ComApartment com(libraries);
    if (FAILED(com.result())) {
        ConfigError = L"Couldn't initialise COM (error " + Hex(com.result()) + L").";
        return;
    }
    ComRef<IXMLDOMDocument> doc;
    HRESULT hr = libraries.CreateInstance(kClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER,
                                          kIidXmlDomDocument, reinterpret_cast<void**>(doc.put()));
    if (FAILED(hr) || doc.get() == nullptr) {
        ConfigError = L"Couldn't create the MSXML 6 document (error " + Hex(hr) + L").";
        return;
    }
    // External entities and DTDs must never be fetched while reading the file.
    if (FAILED(hr = doc->put_async(VARIANT_FALSE)) ||
        FAILED(hr = doc->put_validateOnParse(VARIANT_FALSE)) ||
        FAILED(hr = doc->put_resolveExternals(VARIANT_FALSE))) {
        ConfigError = L"Couldn't prepare the MSXML 6 document (error " + Hex(hr) + L").";
        return;
    }
    {
        Bstr path(libraries, ConfigPath);
        VARIANT source{};  // what VariantInit would set, and the value
        source.vt = VT_BSTR;
        source.bstrVal = path.get();
        VARIANT_BOOL loaded = VARIANT_FALSE;
        hr = doc->load(source, &loaded);
        if (FAILED(hr) || loaded != VARIANT_TRUE) {
            ConfigError = L"Couldn't load configuration file at: " + Quoted(ConfigPath) + L".";
            return;
        }
    }
    // A document type can declare entities that expand without bound when a value is read.
    // MSXML 6 refuses them by default on Windows; readers that do not are held to the same.
    {
        ComRef<IXMLDOMDocumentType> doctype;
        if (SUCCEEDED(doc->get_doctype(doctype.put())) && doctype.get() != nullptr) {
            ConfigError = L"Couldn't load configuration file at: " + Quoted(ConfigPath) +
                          L": a document type (DTD) is not accepted.";
            return;
        }
    }

    // Reads one element; false (with the reason set) when loading has to give up.
    auto read = [&](const std::wstring& element, std::wstring& value, bool required) {
        HRESULT queryResult = S_OK;
        switch (ReadElement(libraries, doc.get(), element, value, queryResult)) {
            case Lookup::Found:
                return true;
            case Lookup::Absent:
                if (!required) return true;
                ConfigError = L"Required element " + Quoted(element) +
                              L" is missing in configuration file " + Quoted(ConfigPath) + L".";
                return false;
            case Lookup::Failed:
            default:
                ConfigError = L"Couldn't read element " + Quoted(element) +
                              L" of configuration file " + Quoted(ConfigPath) + L" (error " +
                              Hex(queryResult) + L").";
                return false;
        }
    };
    auto present = [&](const std::wstring& element, std::wstring& value, bool& found) {
        HRESULT queryResult = S_OK;
        const Lookup l = ReadElement(libraries, doc.get(), element, value, queryResult);
        if (l == Lookup::Failed) {
            ConfigError = L"Couldn't read element " + Quoted(element) + L" of configuration file " +
                          Quoted(ConfigPath) + L" (error " + Hex(queryResult) + L").";
            return false;
        }
        found = l == Lookup::Found;
        return true;
    };

    std::wstring name;
    if (!read(L"name", name, true)) return;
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
        if (!present(pathElement, entry->Path, found)) return;
        if (!found) continue;  // a gap does not end the scan
        std::wstring cutoff;
        if (!present(cutoffElement, cutoff, found)) return;
        if (!found) {
            ConfigError =
                L"Element " + Quoted(pathElement) + L" has no " + Quoted(cutoffElement) + L".";
            return;
        }
        entry->SizeCutoff = DWORD(kvd::ParseDecimal(cutoff));
        RotateLogs.push_back(std::move(entry));
    }

    if (!read(L"executable", Executable, true)) return;
    CommandPrefix = kvd::CommandPrefixFor(Executable);

    std::wstring logPath;
    if (!read(L"logpath", logPath, true)) return;
    const DWORD attributes = GetFileAttributesW(logPath.c_str());
    const bool isDirectory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    kvd::LogPaths logs;
    if (!kvd::LogPathsFor(logPath, isDirectory, ModuleName, logs)) {
        ConfigError = L"Element \"logpath\" (" + Quoted(logPath) +
                      L") names no existing folder and holds no backslash.";
        return;
    }
    LogDir = logs.Dir;
    ErrLogPath = logs.Err;
    OutLogPath = logs.Out;
    WrapperLogPath = logs.Wrapper;

    if (!read(L"startargument", StartArgument, true)) return;
    if (!read(L"stopargument", StopArgument, true)) return;
    if (!read(L"pauseargument", PauseArgument, false)) return;
    if (!read(L"continueargument", ContinueArgument, false)) return;
    if (!read(L"description", Description, false)) return;
    if (!read(L"displayname", DisplayName, false)) return;
    if (!read(L"workingdir", WorkingDir, false)) return;
    if (!read(L"dependency", Dependencies, false)) return;
    for (const wchar_t* element : kvd::ExtensionElements) {
        std::wstring text;
        bool found = false;
        if (!present(element, text, found)) return;
        if (found && !kvd::ApplyExtension(element, text, Extensions, ConfigError)) return;
    }

    if (DisplayName.empty() && Description.empty()) {
        ConfigError = L"Neither \"displayname\" nor \"description\" is given.";
        return;
    }
    ConfigLoaded = true;
}
