// Windows only: replaces one function that the test executable imports from
// a system DLL, for as long as the object lives. Lets a test make a system
// call fail that can't be made to fail for real, such as MFStartup.
#pragma once

#ifdef _WIN32

namespace tsrtest {

class ImportPatch {
public:
    ImportPatch(const char *dll, const char *function, void *replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch &) = delete;
    ImportPatch &operator=(const ImportPatch &) = delete;

    bool applied() const { return slot_ != nullptr; }

private:
    void **slot_ = nullptr;
    void *original_ = nullptr;
};

}  // namespace tsrtest

#endif
