// libQuillet.so shows its classes and its two C functions, and nothing of what it is built from.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

TEST(QuilletExports, OnlyTheLibraryInterfaceIsVisible) {
    const std::string path = std::string(KALDERA_PROGRAM_DIR) + "/libQuillet.so";
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const char* visible[] = {
        "SetLogConfiguration", "TRACE_LOG",
        "_ZN9CClientWS11IsAddressIPEPKc",            // CClientWS::IsAddressIP
        "_ZN11CClientSMTP11LogonSERVERE7CStringj",   // CClientSMTP::LogonSERVER
        "_ZN11CClientPOP311ConnectPOP3EPKcS1_S1_",   // CClientPOP3::ConnectPOP3(server, user, pass)
        "_ZN13CTraceLogFile14WriteToLogFileEiPKcz",  // CTraceLogFile::WriteToLogFile
        "_ZTV11CClientPOP3",                         // its vtable, for subclasses
        // the framework classes its fields and arguments name, so a user links libQuillet.so alone
        "_ZN7CString6FormatEPKcz",  // CString::Format
        "_ZN7CStringaSEPKc",        // CString::operator=(const char*)
        "_ZN7CObListD1Ev",          // CObList::~CObList
    };
    for (const char* name : visible) {
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    }
    const char* hidden[] = {
        "_Z15WriteLibraryLogPKcz",                      // the diagnostic log writer
        "_ZN7kaldera3mfc10FormatTimeB5cxx11EPKcRK2tm",  // the framework pieces its interface does not name
        "_ZN7kaldera3net10OpenSocketEiii",
        "_ZN7quillet6LogNowEv",
        "_Z14WriteTraceLogPKcz",
    };
    for (const char* name : hidden) {
        EXPECT_EQ(::dlsym(library, name), nullptr) << name;
    }
    // The process-wide log works through the loaded library.
    using TraceLog = int (*)(int, const char*, ...);
    auto traceLog = reinterpret_cast<TraceLog>(::dlsym(library, "TRACE_LOG"));
    ASSERT_NE(traceLog, nullptr);
    EXPECT_EQ(traceLog(0, "nothing"), 1);
    ::dlclose(library);
}
