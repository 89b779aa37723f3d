// The host stand-in: the Windows entry points declared in platform.h, for
// the host build's tests, fuzzing and benchmarks.
#ifndef _WIN32

#include "platform.h"

#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

// Backs the Windows calls with libc and Linux ones: strings on malloc, waits on a futex, module
// pinning on dladdr and dlopen. COM creation goes through an in-process table that registerClass
// fills and CoCreateInstance searches; one mutex guards it, and it is let go before a factory's
// CreateInstance or Release runs. CoInitializeEx and MFStartup return atomics the test hooks set,
// and count each call whatever the result.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The block holds a 4-byte length, the text and a terminator, and the caller gets the address just
// past the length: three characters take 4 + 6 + 2 = 12 bytes. Null text gives a zeroed string,
// and length 0 a non-null empty one.
BSTR SysAllocStringLen(const OLECHAR *text, UINT length) {
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
    if (bytes > 0x7FFFFFF0u) return nullptr;
    auto *block = static_cast<unsigned char *>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const auto prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    auto *chars = reinterpret_cast<OLECHAR *>(block + sizeof prefix);
    if (text != nullptr) {
        std::memcpy(chars, text, bytes);
    } else {
        std::memset(chars, 0, bytes);
    }
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR *text) {
    if (text == nullptr) return nullptr;
    UINT length = 0;
    while (text[length] != 0) ++length;
    return SysAllocStringLen(text, length);
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<unsigned char *>(text) - sizeof bytes, sizeof bytes);
    // Taken from the prefix, so zeros inside the text count too.
    return bytes / sizeof(OLECHAR);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(reinterpret_cast<unsigned char *>(text) - sizeof(std::uint32_t));
}

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five that are unassigned.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Codes equal to their byte pass straight through. The others are searched in the table, where
// index plus 0x80 is the byte: U+2122 at index 25 gives 0x99. Codes 0x80 to 0x9F are not in it and
// return false.
bool toCp1252(char32_t c, char &out) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out = static_cast<char>(c);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] != 0 && kCp1252High[i] == c) {
            out = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

}  // namespace

// With outSize 0 the same loop counts without storing, so the size agrees with a real conversion.
// 'A' and U+20AC with wideLen -1 give 0x41, 0x80 and the terminator, so 3. A buffer that is too
// small returns 0, with the bytes that fitted already written.
int WideCharToMultiByte(UINT /*codePage*/, DWORD /*flags*/, const OLECHAR *wide, int wideLen, char *out, int outSize,
                        const char *defaultChar, BOOL *usedDefaultChar) {
    if (wide == nullptr || wideLen < -1 || outSize < 0 || (outSize > 0 && out == nullptr)) return 0;
    const bool withTerminator = wideLen == -1;
    std::size_t length = 0;
    if (withTerminator) {
        while (wide[length] != 0) ++length;
    } else {
        length = static_cast<std::size_t>(wideLen);
    }
    const char fallback = defaultChar != nullptr ? *defaultChar : '?';
    if (usedDefaultChar != nullptr) *usedDefaultChar = 0;
    std::size_t written = 0;
    auto emit = [&](char c) -> bool {
        if (outSize > 0) {
            if (written >= static_cast<std::size_t>(outSize)) return false;
            out[written] = c;
        }
        ++written;
        return written <= 0x7FFFFFFF;
    };
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = wide[i];
        // A surrogate pair is one character and becomes one default character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            // No table entry can equal this value, so the pair takes the fallback below; a lone
            // surrogate gets there unchanged.
            c = 0x10000;
            ++i;
        }
        char narrow = 0;
        if (!toCp1252(c, narrow)) {
            narrow = fallback;
            if (usedDefaultChar != nullptr) *usedDefaultChar = 1;
        }
        if (!emit(narrow)) return 0;
    }
    if (withTerminator && !emit('\0')) return 0;
    return static_cast<int>(written);
}

namespace {

struct Registration {
    CLSID clsid;
    IClassFactory *factory;
};

std::mutex registryMutex;
std::vector<Registration> &registry() {
    // Built on first use, so a registration made during another file's static initialisation finds
    // it ready.
    static std::vector<Registration> entries;
    return entries;
}

std::atomic<HRESULT> coInitializeResult{S_OK};
std::atomic<HRESULT> mfStartupResult{S_OK};
std::atomic<int> coInitializeCount{0};
std::atomic<int> mfStartupCount{0};

}  // namespace

HRESULT CoInitializeEx(void * /*reserved*/, DWORD /*flags*/) {
    ++coInitializeCount;
    return coInitializeResult.load();
}

HRESULT MFStartup(ULONG /*version*/, DWORD /*flags*/) {
    ++mfStartupCount;
    return mfStartupResult.load();
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD /*context*/, REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IClassFactory *factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        for (const Registration &entry : registry()) {
            if (IsEqualGUID(entry.clsid, clsid)) {
                factory = entry.factory;
                // Taken under the lock: otherwise unregisterClass on another thread could release
                // the last reference before CreateInstance runs.
                factory->AddRef();
                break;
            }
        }
    }
    if (factory == nullptr) return REGDB_E_CLASSNOTREG;
    const HRESULT hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    return hr;
}

// A return of 1 doesn't prove the value changed: a signal or a word that already differed gives it
// too, so callers must check the word again. A timeout gives 0.
BOOL WaitOnAddress(volatile void *address, void *compare, std::size_t size, DWORD milliseconds) {
    if (size != sizeof(std::int32_t)) std::abort();  // all the library needs
    std::int32_t expected = 0;
    std::memcpy(&expected, compare, sizeof expected);
    // The futex takes a relative time: 1500 ms becomes 1 s and 500000000 ns. INFINITE passes null
    // instead.
    timespec timeout{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // FUTEX_WAIT returns at once when the word no longer holds `expected`.
    const long result = syscall(SYS_futex, const_cast<void *>(address), FUTEX_WAIT_PRIVATE, expected,
                                milliseconds == INFINITE ? nullptr : &timeout, nullptr, 0);
    return result == 0 || errno != ETIMEDOUT ? 1 : 0;
}

void WakeByAddressSingle(void *address) { syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE *module) {
    if (module != nullptr) *module = nullptr;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) std::abort();  // all the library needs
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(name), &info) == 0 || info.dli_fname == nullptr) return 0;
    // RTLD_NOLOAD finds only a module that is already loaded, so this can't bring in another;
    // RTLD_NODELETE then marks that module permanent.
    int mode = RTLD_NOW | RTLD_NOLOAD;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0) mode |= RTLD_NODELETE;
    // The main program has no name to open; it is never unloaded anyway.
    void *handle = dlopen(info.dli_fname, mode);
    if (handle != nullptr) dlclose(handle);  // the reference NOLOAD added; NODELETE stays
    // The module's load address, not a dlopen handle, so it must not go to dlsym or dlclose.
    if (module != nullptr) *module = info.dli_fbase;
    return 1;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER *count) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    // QueryPerformanceFrequency must keep the same scale.
    count->QuadPart = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency) {
    frequency->QuadPart = 1000000000;
    return 1;
}

namespace tsr::test_hooks {

void registerClass(REFCLSID clsid, IClassFactory *factory) {
    // Taken before the old factory is released, so registering the same one again can't drop its
    // count to zero.
    factory->AddRef();
    IClassFactory *previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        for (Registration &entry : registry()) {
            if (IsEqualGUID(entry.clsid, clsid)) {
                previous = entry.factory;
                entry.factory = factory;
                break;
            }
        }
        if (previous == nullptr) registry().push_back({clsid, factory});
    }
    // Done outside the lock: a last Release may run code that calls back into the registry, and
    // the mutex isn't recursive.
    if (previous != nullptr) previous->Release();
}

void unregisterClass(REFCLSID clsid) {
    IClassFactory *removed = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto &entries = registry();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (IsEqualGUID(it->clsid, clsid)) {
                removed = it->factory;
                entries.erase(it);
                break;
            }
        }
    }
    // Drops the registry's reference; a CoCreateInstance already under way holds its own.
    if (removed != nullptr) removed->Release();
}

void setCoInitializeResult(HRESULT result) { coInitializeResult = result; }
void setMFStartupResult(HRESULT result) { mfStartupResult = result; }
int coInitializeCalls() { return coInitializeCount.load(); }
int mfStartupCalls() { return mfStartupCount.load(); }

}  // namespace tsr::test_hooks

#endif  // !_WIN32
