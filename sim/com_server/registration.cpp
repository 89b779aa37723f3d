/*
 * Reads, writes and removes the registry entries that name a DLL as the in-process server of one
 * COM class. It keeps no state of its own: each call reads the registry again under the classes
 * root its caller passes. classHolder sorts what it finds into a kind, ownedByAnother turns that
 * kind into a yes or no with a message, and both registerServer and unregisterServer ask it before
 * they change anything. File names are compared only after normalising, and the class description
 * doubles as the mark that tells a simulator's entry from another program's.
 */
#include "registration.h"

#include "streaming_sdk.h"

#include <shellapi.h>

#include <cwctype>
#include <vector>

namespace simcom {

namespace {

// Written as the class's default value and later compared exactly by classHolder and
// unregisterServer. With a changed text, registrations that carry the old one would count as
// another program's.
constexpr const wchar_t *kDescription = L"Simulated H.264 streaming encoder (tsrecorder simencoder.dll)";

// A GUID in braces takes 38 characters, 39 with the terminator, so 40 are enough.
std::wstring guidText(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// A key's default (unnamed) value, or empty when there is none.
std::wstring defaultValue(HKEY root, const std::wstring &path) {
    HKEY key = nullptr;
    // A key that cannot be opened, a value of another type and an empty string all give the same
    // empty result, so callers test only for empty.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
    DWORD type = 0;
    DWORD bytes = 0;
    std::wstring value;
    // The first query fetches only the type and the size in bytes; the second one reads the data.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
        // Registry strings need not be stored with a terminator, so the buffer has one more
        // character than the data. For 10 bytes it holds 6 characters, of which the query can fill
        // 5, and the last stays zero.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &bytes) ==
            ERROR_SUCCESS) {
            // Assigning from the pointer stops at the first zero, so stored terminators do not
            // become part of the string and later comparisons work.
            value = buffer.data();
        }
    }
    RegCloseKey(key);
    return value;
}

// Tells a missing key from one that has no default value, which defaultValue cannot do.
bool keyExists(HKEY root, const std::wstring &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Creates the key, with any missing parents, before setting the value. A null name sets the key's
// default value.
LONG setString(HKEY root, const std::wstring &path, const wchar_t *name, const std::wstring &value) {
    HKEY key = nullptr;
    LONG status =
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The size is in bytes and includes the terminator: "Both" is stored as (4 + 1) * 2 = 10
    // bytes.
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status;
}

// A registered file name as the loader reads it: unquoted, variables expanded.
std::wstring expanded(std::wstring path) {
    // A lone quote is both the first and the last character; the size test keeps it from being
    // taken for a quoted name.
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
    wchar_t text[MAX_PATH * 4];
    const DWORD length = ExpandEnvironmentStringsW(path.c_str(), text, MAX_PATH * 4);
    // The length returned here includes the terminator, so a result of exactly the buffer size
    // still fits. When expansion fails or does not fit, the name stays as it was.
    if (length > 0 && length <= MAX_PATH * 4) path = text;
    return path;
}

// Each step needs the one before: variables must be expanded before relative parts can be
// resolved, and the long form is looked up from the full path. A step that fails leaves the path
// as the previous one made it, so a name still compares by its full path when the file does not
// exist.
std::wstring normalised(std::wstring path) {
    path = expanded(path);
    wchar_t full[MAX_PATH * 4];
    const DWORD fullLength = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    // Unlike the expansion above, a successful result leaves out the terminator, while a buffer
    // that is too small yields the size needed, so the comparison is strict.
    if (fullLength > 0 && fullLength < MAX_PATH * 4) path = full;
    wchar_t longName[MAX_PATH * 4];
    const DWORD longLength = GetLongPathNameW(path.c_str(), longName, MAX_PATH * 4);
    if (longLength > 0 && longLength < MAX_PATH * 4) path = longName;
    for (wchar_t &c : path) c = static_cast<wchar_t>(std::towlower(c));
    return path;
}

std::wstring serverKeyPath() { return classKeyPath() + L"\\InprocServer32"; }

}  // namespace

std::wstring classKeyPath() { return L"CLSID\\" + guidText(tsr::sdk::CLSID_StreamingDiscovery); }

// The length is passed explicitly, so the result counts no terminator. Empty text returns early
// because the conversion treats a length of zero as an error.
std::string toUtf8(const std::wstring &text) {
    if (text.empty()) return {};
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

bool sameFile(const std::wstring &a, const std::wstring &b) { return normalised(a) == normalised(b); }

bool fileMissing(const std::wstring &path) {
    // Quotes and variables are resolved first, since file functions take a name literally.
    if (GetFileAttributesW(expanded(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    // Only a name that leads nowhere; a file we may not look at is someone's.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// An in-process server decides the kind whenever one is named; LocalServer32 is looked at only
// without one. The server text is kept as registered, for messages.
ClassHolder classHolder(HKEY classesRoot, const std::wstring &modulePath) {
    ClassHolder holder;
    holder.server = defaultValue(classesRoot, serverKeyPath());
    if (holder.server.empty()) {
        holder.kind = keyExists(classesRoot, classKeyPath() + L"\\LocalServer32") ? ClassHolder::Kind::LocalServer
                                                                                  : ClassHolder::Kind::None;
        return holder;
    }
    // Checked before the description, so this file's own registration is recognised even when the
    // class carries a description someone else gave it.
    if (sameFile(holder.server, modulePath)) {
        holder.kind = ClassHolder::Kind::This;
        return holder;
    }
    // The description says whose registration it is: one of ours left by a
    // copy that was moved or deleted may be taken over, anything else not.
    const bool simulators = defaultValue(classesRoot, classKeyPath()) == kDescription;
    if (fileMissing(holder.server)) {
        holder.kind = simulators ? ClassHolder::Kind::StaleSimulator : ClassHolder::Kind::MissingOther;
    } else {
        holder.kind = simulators ? ClassHolder::Kind::OtherSimulator : ClassHolder::Kind::Other;
    }
    return holder;
}

// Sets message only when it returns true; otherwise the caller's text is left as it was.
bool ownedByAnother(HKEY classesRoot, const std::wstring &modulePath, std::string &message) {
    const ClassHolder holder = classHolder(classesRoot, modulePath);
    const std::string refused =
        "simencoder: not registered: the discovery class " + toUtf8(guidText(tsr::sdk::CLSID_StreamingDiscovery));
    const std::string server = toUtf8(holder.server);
    switch (holder.kind) {
        case ClassHolder::Kind::None:
        case ClassHolder::Kind::This:
        // A stale simulator entry counts as free, which lets registerServer overwrite its path and
        // unregisterServer clear it away.
        case ClassHolder::Kind::StaleSimulator: return false;
        case ClassHolder::Kind::OtherSimulator:
            message = refused + " belongs to another simencoder.dll at " + server +
                      ". To register this one instead, first free it with: regsvr32 /u \"" + server + "\"";
            return true;
        case ClassHolder::Kind::MissingOther:
            message = refused + " already belongs to " + server +
                      ", which no longer exists (a removed encoder driver?). Repair or uninstall that driver; if it "
                      "is gone for good, free the class with: reg delete \"HKEY_CLASSES_ROOT\\" +
                      toUtf8(classKeyPath()) + "\\InprocServer32\" /f";
            return true;
        case ClassHolder::Kind::Other:
            message = refused + " already belongs to " + server +
                      " (an encoder driver?). Unregister that server first if the simulator should replace it.";
            return true;
        case ClassHolder::Kind::LocalServer:
            message = refused +
                      " is registered as a local server of another program. Unregister it first if the simulator "
                      "should replace it.";
            return true;
    }
    // None of the listed kinds gets here. With no default case, compilers can warn when a new kind
    // is not handled.
    return false;
}

// Each write runs only if the one before succeeded, so status holds the first error. Registering
// the same file again just writes the same values.
HRESULT registerServer(HKEY classesRoot, const std::wstring &modulePath, std::string &message) {
    if (ownedByAnother(classesRoot, modulePath, message)) return SELFREG_E_CLASS;
    LONG status = ERROR_SUCCESS;
    // A description someone else gave the class stays; unregistering then
    // leaves it too.
    if (defaultValue(classesRoot, classKeyPath()).empty())
        status = setString(classesRoot, classKeyPath(), nullptr, kDescription);
    if (status == ERROR_SUCCESS) status = setString(classesRoot, serverKeyPath(), nullptr, modulePath);
    if (status == ERROR_SUCCESS) status = setString(classesRoot, serverKeyPath(), L"ThreadingModel", L"Both");
    if (status != ERROR_SUCCESS) {
        message = "simencoder: cannot write the registration (error " + std::to_string(status) +
                  "); registering a machine-wide COM server needs an elevated prompt.";
        // Access denied, error 5, becomes 0x80070005.
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    return S_OK;
}

HRESULT unregisterServer(HKEY classesRoot, const std::wstring &modulePath, std::string &message) {
    // Nothing to remove is a success, so unregistering twice works.
    if (!keyExists(classesRoot, classKeyPath())) return S_OK;
    const ClassHolder holder = classHolder(classesRoot, modulePath);
    // The refusal text speaks of registering, so it is dropped and a message about unregistering
    // is built from holder instead.
    if (std::string refusal; ownedByAnother(classesRoot, modulePath, refusal)) {
        const std::string server = toUtf8(holder.server);
        message = "simencoder: nothing unregistered: the discovery class " +
                  toUtf8(guidText(tsr::sdk::CLSID_StreamingDiscovery)) + " belongs to ";
        if (holder.kind == ClassHolder::Kind::LocalServer) {
            message += "another program's local server, not to this file.";
        } else if (holder.kind == ClassHolder::Kind::OtherSimulator) {
            message += "another simencoder.dll at " + server + ", not to this file. Free it with: regsvr32 /u \"" +
                       server + "\"";
        } else {
            message += server + ", not to this file.";
        }
        return SELFREG_E_CLASS;
    }
    // This file's registration, or a copy's whose file is gone.
    const bool ours = !holder.server.empty();

    // Only what registerServer wrote: the server key, the description if it
    // is still ours, and the class key if that leaves it empty. Entries
    // other software added to the class stay.
    HKEY classKey = nullptr;
    LONG status = RegOpenKeyExW(classesRoot, classKeyPath().c_str(), 0, KEY_ALL_ACCESS, &classKey);
    // Skipped when no server is named, for instance when the class key holds only a description:
    // deleting a missing subkey reports an error, which would stop the steps below.
    if (status == ERROR_SUCCESS && ours) status = RegDeleteTreeW(classKey, L"InprocServer32");
    if (status == ERROR_SUCCESS && defaultValue(classesRoot, classKeyPath()) == kDescription)
        status = RegDeleteValueW(classKey, nullptr);
    DWORD subkeys = 0, values = 0;
    // Counted after the deletions, so the numbers show what others put there. A subkey such as
    // LocalServer32 gives subkeys = 1 and the class key stays.
    if (status == ERROR_SUCCESS)
        status = RegQueryInfoKeyW(classKey, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr);
    // Closed before the key itself is deleted, because a deleted key lingers until its last handle
    // is closed.
    if (classKey != nullptr) RegCloseKey(classKey);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0)
        status = RegDeleteKeyW(classesRoot, classKeyPath().c_str());
    // An entry that vanished in the meantime is as good as removed, so not found counts as
    // success.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        message = "simencoder: cannot remove the registration (error " + std::to_string(status) +
                  "); unregistering a machine-wide COM server needs an elevated prompt.";
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    return S_OK;
}

bool shownInMessageBox(const std::wstring &program, const std::wstring &commandLine) {
    // Without a slash the whole string is the name. The search takes the last separator of either
    // kind.
    const std::size_t slash = program.find_last_of(L"\\/");
    std::wstring name = program.substr(slash == std::wstring::npos ? 0 : slash + 1);
    for (wchar_t &c : name) c = static_cast<wchar_t>(std::towlower(c));
    if (name != L"regsvr32.exe" && name != L"regsvr32") return false;
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(commandLine.c_str(), &count);
    bool silent = false;
    // Argument 0 is the program itself. If the command line cannot be split, the loop does not run
    // and the host counts as not silent.
    for (int i = 1; arguments != nullptr && i < count; ++i) {
        const std::wstring argument = arguments[i];
        // Matches /s, -s, /S and -S only; a longer argument that starts the same way does not
        // count.
        if (argument.size() == 2 && (argument[0] == L'/' || argument[0] == L'-') && std::towlower(argument[1]) == L's')
            silent = true;
    }
    // The array and its strings are one allocation, so one call frees them all.
    if (arguments != nullptr) LocalFree(arguments);
    return !silent;
}

}  // namespace simcom
