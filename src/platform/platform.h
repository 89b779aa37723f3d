// The operating-system entry points the library and the simulator use.
// On Windows these are the real headers. Elsewhere a small host stand-in
// (host_stand_in.cpp) declares the same names with the same meaning, so the
// same sources build and run natively for tests, sanitizers, fuzzing and
// benchmarks.
#pragma once

#include <cstdint>

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the others rely on its definitions.
#include <windows.h>

#include <mfapi.h>
#include <objbase.h>
#include <oleauto.h>

#else  // host stand-in

#include <cstddef>
#include <cstring>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using LPVOID = void *;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID &;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

#define STDMETHODCALLTYPE
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);

constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
    return code == 0 ? 0 : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr ULONG MF_VERSION = 0x20070;
constexpr DWORD MFSTARTUP_FULL = 0;

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

using OLECHAR = char16_t;
using BSTR = OLECHAR *;

// Length-prefixed like the real ones: a 32-bit byte count before the text.
BSTR SysAllocString(const OLECHAR *text);
BSTR SysAllocStringLen(const OLECHAR *text, UINT length);
UINT SysStringLen(BSTR text);
void SysFreeString(BSTR text);

constexpr UINT CP_ACP = 0;
// Converts to Windows-1252, the ANSI code page of a Western system;
// characters it lacks become the default character '?'. With outSize 0
// returns the bytes needed (including the terminator when wideLen is -1).
int WideCharToMultiByte(UINT codePage, DWORD flags, const OLECHAR *wide, int wideLen, char *out, int outSize,
                        const char *defaultChar, BOOL *usedDefaultChar);

HRESULT CoInitializeEx(void *reserved, DWORD flags);
HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **object);

// Waiting on a word, as the synchronization API does: WaitOnAddress sleeps
// while the `size`-byte value at `address` equals the one at `compare`
// (4-byte words only here; a futex on Linux), until a wake or until
// `milliseconds` have passed (FALSE then). It may return spuriously, as the
// real one may.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
BOOL WaitOnAddress(volatile void *address, void *compare, std::size_t size, DWORD milliseconds);
void WakeByAddressSingle(void *address);

// Module handles, as far as pinning goes. With FROM_ADDRESS, `name` is an
// address inside the module; with PIN, the module is never unloaded again
// (dlopen's RTLD_NODELETE).
using HMODULE = void *;
using LPCWSTR = const OLECHAR *;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE *module);

// The performance counter: a monotonic count of ticks at a fixed rate
// (CLOCK_MONOTONIC in nanoseconds here). Only QuadPart is modelled.
struct LARGE_INTEGER {
    std::int64_t QuadPart;
};
BOOL QueryPerformanceCounter(LARGE_INTEGER *count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);

// Test hooks: the host stand-in's, for tests, fuzzing and benchmarks; Windows has
// none of them.
namespace tsr::test_hooks {
// The class registry that CoCreateInstance consults (the in-process
// simulator registers here). The factory is referenced while registered.
void registerClass(REFCLSID clsid, IClassFactory *factory);
void unregisterClass(REFCLSID clsid);
// What the next CoInitializeEx / MFStartup calls return (S_OK by default).
void setCoInitializeResult(HRESULT result);
void setMFStartupResult(HRESULT result);
// How often each was called since the process started.
int coInitializeCalls();
int mfStartupCalls();
}  // namespace tsr::test_hooks

#endif  // _WIN32
