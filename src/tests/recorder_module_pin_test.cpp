// Once initRecorders has run, the shared library stays loaded: the SDK may
// still call, or release, the sinks it was handed after the host has freed
// the library.
#include <gtest/gtest.h>

#include "console_capture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tsrtest {
namespace {

#ifdef _WIN32
using Module = HMODULE;
// The test binary sits beside the DLL.
Module openLibrary() { return LoadLibraryW(L"tsrecorder.dll"); }
void closeLibrary(Module module) { FreeLibrary(module); }
bool isLoaded() { return GetModuleHandleW(L"tsrecorder.dll") != nullptr; }
void *find(Module module, const char *name) { return reinterpret_cast<void *>(GetProcAddress(module, name)); }
#else
using Module = void *;
Module openLibrary() { return dlopen(TSR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
void closeLibrary(Module module) { dlclose(module); }
bool isLoaded() {
    void *module = dlopen(TSR_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return false;
    dlclose(module);
    return true;
}
void *find(Module module, const char *name) { return dlsym(module, name); }
#endif

TEST(ModulePin, TheSharedLibraryStaysLoadedOnceInitRecordersHasRun) {
    ASSERT_FALSE(isLoaded());
    Module module = openLibrary();
    ASSERT_NE(module, nullptr);
    closeLibrary(module);
    ASSERT_FALSE(isLoaded()) << "without initRecorders it unloads, so the check below can fail";

    module = openLibrary();
    ASSERT_NE(module, nullptr);
    auto init = reinterpret_cast<int (*)()>(find(module, "initRecorders"));
    auto shutdown = reinterpret_cast<void (*)()>(find(module, "shutdownRecorders"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(shutdown, nullptr);
    {
        ConsoleCapture console;  // no encoder here: the start fails, with its lines
        EXPECT_EQ(init(), 0);
        shutdown();
    }
    closeLibrary(module);
    EXPECT_TRUE(isLoaded());
}

}  // namespace
}  // namespace tsrtest
