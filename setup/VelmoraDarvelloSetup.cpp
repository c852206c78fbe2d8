// The application object: default log path, command line, and the one path a run takes.
#include "VelmoraDarvelloSetup.h"

#include <commctrl.h>
#include <shellapi.h>

#include <memory>

#include "VelmoraDarvelloHelpDlg.h"
#include "VelmoraDarvelloSetupDlg.h"
#include "resource.h"

CVelmoraDarvelloSetupApp theApp;

namespace {

// The temporary folder as the system reports it; empty when it cannot be obtained.
std::wstring TempFolder() {
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetTempPathW(DWORD(buf.size()), &buf[0]);
    if (n > buf.size()) {  // longer than the usual buffer: ask again with room for it
        buf.assign(n, L'\0');
        n = GetTempPathW(DWORD(buf.size()), &buf[0]);
        if (n >= buf.size()) n = 0;
    }
    buf.resize(n);
    return buf;
}

struct LocalFreer {
    void operator()(LPWSTR* p) const { LocalFree(p); }
};

}  // namespace

CVelmoraDarvelloSetupApp::CVelmoraDarvelloSetupApp() : CWinApp(nullptr) {
    std::wstring logDir;
    m_strLogFile = DefaultLogPath(TempFolder(), logDir);
    CreateDirectoryW(logDir.c_str(), nullptr);  // an existing folder is fine
}

CVelmoraDarvelloSetupApp::~CVelmoraDarvelloSetupApp() = default;

BOOL CVelmoraDarvelloSetupApp::InitInstance() {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof(icc);
    icc.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&icc);

    CWinApp::InitInstance();

    int argc = 0;
    std::unique_ptr<LPWSTR, LocalFreer> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (argv && argc > 1) {
        if (HasHelpOption(argc, argv.get())) {
            CVelmoraDarvelloHelpDlg dlg;
            m_pMainWnd = &dlg;
            dlg.DoModal();
            m_pMainWnd = nullptr;
            return FALSE;
        }
        if (ParseExtractOption(argc, argv.get(), *this)) {
            // Scripts see whether the package was written: 0 or the failing call's code.
            SetExitCode(int(RunExtractMode()));
            return FALSE;
        }
        m_bLog = ParseLogOptions(argc, argv.get(), *this);
        m_bMsiProperties = ParseMsiPropertyOptions(argc, argv.get(), *this);
    }
    argv.reset();

    CVelmoraDarvelloSetupDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

DWORD CVelmoraDarvelloSetupApp::RunExtractMode() const {
    const std::wstring path = ExtractTargetPath(m_strExtractDir);

    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_PRODUCT_MSI), RT_RCDATA);
    if (!res) return GetLastError();
    HGLOBAL loaded = LoadResource(nullptr, res);
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!data) return GetLastError() ? GetLastError() : ERROR_RESOURCE_DATA_NOT_FOUND;
    const DWORD size = SizeofResource(nullptr, res);

    // By its wide path, so folder names outside the ANSI code page work.
    kvd::FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();

    // Large writes go in pieces, so a short write is seen where it happens.
    const DWORD kChunk = 16u << 20;
    DWORD done = 0;
    while (done < size) {
        const DWORD want = size - done < kChunk ? size - done : kChunk;
        DWORD wrote = 0;
        if (!WriteFile(file.get(), data + done, want, &wrote, nullptr)) return GetLastError();
        if (wrote != want) return ERROR_WRITE_FAULT;
        done += wrote;
    }
    if (!CloseHandle(file.release())) return GetLastError();
    return ERROR_SUCCESS;
}
