// The wrapper's one service object: its configuration, read from the XML file beside the
// program; what it runs as a service is the runtime's (SupervisedService).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ConfigTransfer.h"
#include "ExtensionParsing.h"
#include "runtime/SupervisedService.h"

class VelmoraService : public SupervisedService {
public:
    VelmoraService();
    // Leaves the configuration unread: the program's entry reads it, in this process or,
    // for the service, through the reader process.
    struct Unread {};
    explicit VelmoraService(Unread);
    ~VelmoraService() override;

    // Fills the configuration members from the XML file beside the program.
    void LoadConfiguration();
    // The same for the program file at programPath (the file beside it is read).
    void LoadConfiguration(const std::wstring& programPath);

    // What the loader set, as a record, and the members set from one.
    kvd::ConfigRecord Record() const;
    void Apply(const kvd::ConfigRecord& record);

    // Configuration members, read-only after loading.
    std::wstring ModuleDir;
    std::wstring ModuleName;
    std::wstring ConfigPath;
    std::wstring LogDir;
    std::wstring ErrLogPath;
    std::wstring OutLogPath;
    std::wstring WrapperLogPath;
    std::wstring DisplayName;
    std::wstring Description;
    std::wstring Dependencies;
    // serviceaccount without the blanks around it; empty for LocalSystem.
    std::wstring ServiceAccount;
    // Whether servicepassword is given; its text is read only when ReadsPassword is set
    // before loading (install alone sets it), and never leaves this process.
    bool PasswordGiven = false;
    bool ReadsPassword = false;
    std::wstring ServicePassword;
    // Overwrites the password's text and drops it.
    void ForgetPassword();
    bool ConfigLoaded = false;
    // Why loading failed, for one line on standard error; empty when it loaded.
    std::wstring ConfigError;

private:
    // Reads the file into the members, counting the UTF-16 units of the values it reads.
    void ReadFile(const std::wstring& programPath, std::uint64_t& unitsRead);
    // Leaves a configuration beyond the size limit unloaded with only the program's names,
    // its logs' paths and the reason, so that what is refused is small to hand on too.
    void RefuseBeyondLimit();
};

// The process's one service object, constructed during static initialisation.
extern VelmoraService TheVelmoraService;
