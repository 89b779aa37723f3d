// simencoder.dll: the simulated encoder as a COM in-process server of the
// SDK's discovery class. The device it simulates comes from the environment
// variable SIMENCODER_SCENARIO (see sim/scenario.h), read when the first
// class object is asked for.
#include "registration.h"

#include "scenario.h"
#include "simulator.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex serverMutex;
// Created on first use. Left alone at process exit: its threads are gone by
// then, and joining them under the loader lock could hang.
sim::ScenarioSimulator *simulator = nullptr;

std::wstring moduleFileName(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring modulePath() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&modulePath), &module);
    return moduleFileName(module);
}

std::string scenarioText() {
    const DWORD length = GetEnvironmentVariableW(L"SIMENCODER_SCENARIO", nullptr, 0);
    if (length == 0) return {};
    std::wstring text(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(L"SIMENCODER_SCENARIO", &text[0], length);
    text.resize(written);
    return simcom::toUtf8(text);
}

void startLocked() {
    if (simulator == nullptr) simulator = new sim::ScenarioSimulator(scenarioText(), "simencoder", false);
}

// Why registering or unregistering failed, where its caller sees it:
// standard error when there is one (a console, a pipe, Wine's regsvr32),
// else, from regsvr32 not run with /s, a message box, since on Windows
// regsvr32 itself shows no more than the error code.
void report(const std::string &message) {
    if (message.empty()) return;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    } else if (simcom::shownInMessageBox(moduleFileName(nullptr), GetCommandLineW())) {
        const int length = MultiByteToWideChar(CP_UTF8, 0, message.c_str(), -1, nullptr, 0);
        std::wstring text(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, message.c_str(), -1, &text[0], length);
        MessageBoxW(nullptr, text.c_str(), L"simencoder.dll", MB_OK | MB_ICONERROR);
    }
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID *object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(clsid, tsr::sdk::CLSID_StreamingDiscovery)) return CLASS_E_CLASSNOTAVAILABLE;
    std::lock_guard<std::mutex> lock(serverMutex);
    startLocked();
    return simulator->encoder().factory()->QueryInterface(riid, object);
}

// Unloadable once the host holds none of its objects and no sink is
// installed; the simulator's threads end here, before the unload.
HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    std::lock_guard<std::mutex> lock(serverMutex);
    if (simulator == nullptr) return S_OK;
    if (simulator->encoder().inUse()) return S_FALSE;
    delete simulator;
    simulator = nullptr;
    return S_OK;
}

// Machine-wide, under HKEY_LOCAL_MACHINE\Software\Classes (what
// HKEY_CLASSES_ROOT shows and Wine reads), as regsvr32 expects.
HRESULT STDAPICALLTYPE DllRegisterServer() {
    std::string message;
    // A per-user registration of another file would win over ours: refuse too.
    if (simcom::ownedByAnother(HKEY_CLASSES_ROOT, modulePath(), message)) {
        report(message);
        return SELFREG_E_CLASS;
    }
    HKEY classes = nullptr;
    const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, &classes, nullptr);
    if (status != ERROR_SUCCESS) {
        report("simencoder: cannot open HKEY_LOCAL_MACHINE\\Software\\Classes (error " + std::to_string(status) +
               "); registering a machine-wide COM server needs an elevated prompt.");
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    const HRESULT hr = simcom::registerServer(classes, modulePath(), message);
    RegCloseKey(classes);
    report(message);
    return hr;
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
    HKEY classes = nullptr;
    const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_ALL_ACCESS, &classes);
    if (status != ERROR_SUCCESS) {
        report("simencoder: cannot open HKEY_LOCAL_MACHINE\\Software\\Classes (error " + std::to_string(status) +
               "); unregistering a machine-wide COM server needs an elevated prompt.");
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    std::string message;
    const HRESULT hr = simcom::unregisterServer(classes, modulePath(), message);
    RegCloseKey(classes);
    report(message);
    return hr;
}

}  // extern "C"
