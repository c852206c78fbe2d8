// The bootstrapper's application object and the run's options record.
#pragma once

#include "KvdFramework.h"
#include "SetupOptions.h"

class CVelmoraDarvelloSetupApp : public CWinApp, public SetupOptions {
public:
    CVelmoraDarvelloSetupApp();
    ~CVelmoraDarvelloSetupApp() override;

    BOOL InitInstance() override;

private:
    // Writes the product package (IDR_PRODUCT_MSI) to m_strExtractDir; 0 or the Windows code
    // of what failed.
    DWORD RunExtractMode() const;
};

extern CVelmoraDarvelloSetupApp theApp;
