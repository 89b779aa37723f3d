// Registration of simencoder.dll as the in-process server of the SDK's
// discovery class: CLSID\{class id}\InprocServer32 under a classes root,
// with ThreadingModel Both (an SDK reached from multithreaded apartments
// without proxies). It never takes over or removes a registration that
// belongs to another file, such as a real driver's.
#pragma once

#include <olectl.h>  // SELFREG_E_CLASS
#include <windows.h>

#include <string>

namespace simcom {

// The key, relative to a classes root: "CLSID\{23A4EDF5-...}".
std::wstring classKeyPath();

// Whether the class is registered under `classesRoot` to another file (or
// as another program's local server); `message` then says so.
bool ownedByAnother(HKEY classesRoot, const std::wstring &modulePath, std::string &message);

// Registers `modulePath` under `classesRoot` (for the machine: the key
// Software\Classes of HKEY_LOCAL_MACHINE, which HKEY_CLASSES_ROOT shows). S_OK, or a
// failure HRESULT with `message` saying why and what to do; the one for a
// registration of another file is SELFREG_E_CLASS.
HRESULT registerServer(HKEY classesRoot, const std::wstring &modulePath, std::string &message);

// Removes the registration when it is `modulePath`'s: S_OK. Leaves another
// file's alone and returns S_FALSE with `message` saying so; S_OK when the
// class is not registered at all.
HRESULT unregisterServer(HKEY classesRoot, const std::wstring &modulePath, std::string &message);

// Whether two spellings of a file name name the same file: case, quotes,
// environment variables, relative parts and short names don't matter.
bool sameFile(const std::wstring &a, const std::wstring &b);

std::string toUtf8(const std::wstring &text);

}  // namespace simcom
