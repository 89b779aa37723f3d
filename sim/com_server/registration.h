// Registration of simencoder.dll as the in-process server of the SDK's
// discovery class: CLSID\{class id}\InprocServer32 under a classes root,
// with ThreadingModel Both (an SDK reached from multithreaded apartments
// without proxies). It never takes over or removes a registration that
// belongs to another file, such as a real driver's, or to another live
// copy of the simulator; only its own whose file has gone.
#pragma once

#include <olectl.h>  // SELFREG_E_CLASS
#include <windows.h>

#include <string>

namespace simcom {

// The key, relative to a classes root: "CLSID\{23A4EDF5-...}".
std::wstring classKeyPath();

// Who holds the class under `classesRoot`, seen from `modulePath`.
struct ClassHolder {
    enum class Kind {
        None,            // not registered
        This,            // modulePath itself
        StaleSimulator,  // a simulator's registration (by its description) whose file is gone
        OtherSimulator,  // a simulator's registration of another file that exists
        MissingOther,    // someone else's registration whose file is gone
        Other,           // someone else's file, such as a driver's
        LocalServer,     // another program's local server
    };
    Kind kind = Kind::None;
    std::wstring server;  // the registered InprocServer32 file, as written
};
ClassHolder classHolder(HKEY classesRoot, const std::wstring &modulePath);

// Whether the class is registered under `classesRoot` to another file (or
// as another program's local server); `message` then says so and what
// frees it. A simulator's registration whose file no longer exists is no
// one's: registering or unregistering any copy takes it over.
bool ownedByAnother(HKEY classesRoot, const std::wstring &modulePath, std::string &message);

// Registers `modulePath` under `classesRoot` (for the machine: the key
// Software\Classes of HKEY_LOCAL_MACHINE, which HKEY_CLASSES_ROOT shows). S_OK, or a
// failure HRESULT with `message` saying why and what to do; the one for a
// registration of another file is SELFREG_E_CLASS.
HRESULT registerServer(HKEY classesRoot, const std::wstring &modulePath, std::string &message);

// Removes what registerServer wrote when the registration is
// `modulePath`'s: the InprocServer32 key, the class's description if it is
// still the simulator's, then the class key if nothing else is left in it
// (another program's LocalServer32, say, stays). S_OK, also when the class
// is not registered at all. A registration of another file (or another
// program's local server) is left alone: SELFREG_E_CLASS, with `message`
// saying so.
HRESULT unregisterServer(HKEY classesRoot, const std::wstring &modulePath, std::string &message);

// Whether two spellings of a file name name the same file: case, quotes,
// environment variables, relative parts and short names don't matter.
bool sameFile(const std::wstring &a, const std::wstring &b);

std::string toUtf8(const std::wstring &text);

// Whether a refusal's reason should also go in a message box: the host is
// regsvr32, which on Windows has no console and shows only the error code,
// and it was not told to be silent (/s). `program` is the host's file name.
bool shownInMessageBox(const std::wstring &program, const std::wstring &commandLine);

}  // namespace simcom
