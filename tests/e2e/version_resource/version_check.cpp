// Reads a binary's VERSIONINFO through the Windows version API, as Explorer
// and installers do, and checks it against the public header's version and
// the file's own name.
//   version_check FILE [--debug]
#include "tsrecorder.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Mismatch count shared by the checks and turned into the exit code at the end of wmain. A wrong
// value only adds to it, so one run lists the mismatches together; a missing block returns 1 at
// once, because the later checks would read through its pointer. Exit code 2 is kept for wrong
// usage.
int failures = 0;

void fail(const wchar_t *what, const std::wstring &got, const std::wstring &want) {
    std::fwprintf(stderr, L"FAIL %ls: got \"%ls\", want \"%ls\"\n", what, got.c_str(), want.c_str());
    ++failures;
}

void expectEqual(const wchar_t *what, unsigned long got, unsigned long want) {
    if (got != want) fail(what, std::to_wstring(got), std::to_wstring(want));
}

// Widens byte by byte without decoding, so it suits ASCII text such as a version number. The step
// through unsigned char keeps a byte above 0x7F from being sign-extended into a wrong wide
// character.
std::wstring widen(const char *text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

std::wstring lower(std::wstring text) {
    for (wchar_t &c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// One value of the string table named by the resource's own translation.
bool stringValue(const std::vector<unsigned char> &info, const std::wstring &table, const wchar_t *name,
                 std::wstring &value) {
    // With table "040904b0" and name "FileVersion" the path is
    // \StringFileInfo\040904b0\FileVersion.
    const std::wstring path = L"\\StringFileInfo\\" + table + L"\\" + name;
    void *data = nullptr;
    UINT length = 0;
    // On success data points into info's own buffer, so the text is copied into value. For strings
    // the length is in characters, not bytes.
    if (!VerQueryValueW(info.data(), path.c_str(), &data, &length) || data == nullptr) return false;
    // The length counts the terminator; an empty value may report 0 or 1.
    value.assign(static_cast<const wchar_t *>(data), length > 0 ? length - 1 : 0);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: version_check FILE [--debug]\n");
        return 2;
    }
    const std::wstring file = argv[1];
    const bool debugBuild = argc > 2 && std::wcscmp(argv[2], L"--debug") == 0;

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0) {
        std::fwprintf(stderr, L"FAIL %ls has no VERSIONINFO (error %lu)\n", file.c_str(), GetLastError());
        return 1;
    }
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
        std::fwprintf(stderr, L"FAIL GetFileVersionInfoW(%ls): error %lu\n", file.c_str(), GetLastError());
        return 1;
    }

    // Fixed part: numbers that the version API and installers compare.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedLength = 0;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedLength) || fixed == nullptr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO)) {
        std::fwprintf(stderr, L"FAIL no fixed file info\n");
        return 1;
    }
    expectEqual(L"signature", fixed->dwSignature, 0xFEEF04BDul);
    const unsigned long wantMs = (TSRECORDER_VERSION_MAJOR << 16) | TSRECORDER_VERSION_MINOR;
    const unsigned long wantLs = static_cast<unsigned long>(TSRECORDER_VERSION_PATCH) << 16;
    expectEqual(L"file version (high)", fixed->dwFileVersionMS, wantMs);
    expectEqual(L"file version (low)", fixed->dwFileVersionLS, wantLs);
    expectEqual(L"product version (high)", fixed->dwProductVersionMS, wantMs);
    expectEqual(L"product version (low)", fixed->dwProductVersionLS, wantLs);
    expectEqual(L"debug flag", fixed->dwFileFlags & fixed->dwFileFlagsMask & VS_FF_DEBUG,
                debugBuild ? static_cast<unsigned long>(VS_FF_DEBUG) : 0ul);
    expectEqual(L"file OS", fixed->dwFileOS, static_cast<unsigned long>(VOS_NT_WINDOWS32));

    const std::size_t slash = file.find_last_of(L"\\/");
    const std::wstring fileName = slash == std::wstring::npos ? file : file.substr(slash + 1);
    const std::size_t dot = fileName.find_last_of(L'.');
    const std::wstring stem = fileName.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? L"" : lower(fileName.substr(dot));
    const unsigned long wantType = extension == L".exe" ? VFT_APP : extension == L".dll" ? VFT_DLL : VFT_UNKNOWN;
    expectEqual(L"file type", fixed->dwFileType, wantType);

    // String part, found through the translation the resource declares.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT translationsLength = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                        &translationsLength) ||
        translations == nullptr || translationsLength < sizeof(Translation)) {
        std::fwprintf(stderr, L"FAIL no translation\n");
        return 1;
    }
    wchar_t table[9];
    std::swprintf(table, 9, L"%04x%04x", translations[0].language, translations[0].codePage);

    const std::wstring version = widen(TSRECORDER_VERSION_STRING);
    const struct {
        const wchar_t *name;
        std::wstring want;  // empty: any non-empty value
    } strings[] = {
        {L"FileVersion", version},       {L"ProductVersion", version}, {L"ProductName", L"tsrecorder"},
        {L"OriginalFilename", fileName}, {L"InternalName", stem},      {L"FileDescription", L""},
    };
    for (const auto &expected : strings) {
        std::wstring value;
        if (!stringValue(info, table, expected.name, value)) {
            fail(expected.name, L"(missing)", expected.want.empty() ? L"(any text)" : expected.want);
        } else if (expected.want.empty() ? value.empty() : value != expected.want) {
            fail(expected.name, value, expected.want.empty() ? L"(any text)" : expected.want);
        } else {
            std::fwprintf(stdout, L"%ls: %ls\n", expected.name, value.c_str());
        }
    }
    if (failures == 0) std::fwprintf(stdout, L"VERSIONINFO of %ls is complete\n", fileName.c_str());
    return failures == 0 ? 0 : 1;
}
