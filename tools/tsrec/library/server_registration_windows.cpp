// Where the SDK's class is registered: Windows only, the registry being
// the system's (the host build has no such registration to look up).
#include "library/tsrecorder_devices.h"
#include "library/tsrecorder_library.h"

#include "streaming_sdk.h"
#include "text_encoding.h"

#include <windows.h>

#include <string>

namespace tsrec {

// HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32, as COM reads it: the
// user's registration over the machine's, a REG_EXPAND_SZ expanded
// (RRF_RT_REG_SZ takes both).
namespace {

ServerRegistration registeredServer() {
    wchar_t clsid[40] = {};
    if (StringFromGUID2(tsr::sdk::CLSID_StreamingDiscovery, clsid, 40) == 0) return {};
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return {};
    }
    std::wstring file(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, &file[0], &bytes) !=
        ERROR_SUCCESS) {
        return {};
    }
    file.resize(wcsnlen(file.c_str(), file.size()));
    if (file.size() >= 2 && file.front() == L'"' && file.back() == L'"') file = file.substr(1, file.size() - 2);
    if (file.empty()) return {};
    ServerRegistration registration;
    registration.file = wideToUtf8(file.c_str(), static_cast<int>(file.size()));
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        registration.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return registration;
}

}  // namespace

ServerRegistration TsrecorderLibrary::serverRegistration() { return registeredServer(); }

ServerRegistration TsrecorderDevices::serverRegistration() { return registeredServer(); }

}  // namespace tsrec
