// simencoder.dll as COM sees it: its registry logic (on a scratch key, so the
// build's real registration is never touched) and the lifetime of the
// objects it hands out through real activation of the registered server.
#include "registration.h"

#include "streaming_sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A classes root of our own under HKEY_CURRENT_USER, removed afterwards.
class ScratchClasses {
public:
    // The process id keeps test programs that run at the same time apart. Two objects in one
    // process would share the same key, so each must be gone before the next is made; the tests
    // see to that with a block or a loop body per object.
    ScratchClasses() : base_(L"Software\\tsrecorder-e2e-" + std::to_wstring(GetCurrentProcessId())) {
        // The key made here is one level below base_, so the destructor can delete base_ and take
        // Classes with it.
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\Classes").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &root_, nullptr),
                  ERROR_SUCCESS);
    }
    // RegDeleteTreeW is given base_ as a subkey, so it removes that key itself along with all that
    // the test left under it.
    ~ScratchClasses() {
        RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    }
    HKEY root() const { return root_; }

    // A value under the class key ("" for the default), or "(absent)".
    std::wstring value(const std::wstring &subkey, const wchar_t *name) const {
        wchar_t data[1024];
        // RegGetValueW counts in bytes, hence sizeof and not the number of characters. It also
        // ends the string with a null, so data can be returned as it is.
        DWORD bytes = sizeof data;
        const std::wstring path = simcom::classKeyPath() + subkey;
        // A missing key, a missing value, a value of a type such as REG_DWORD and a text too long
        // for the buffer all end here. A test that must know that the key itself is gone has to
        // open it.
        if (RegGetValueW(root_, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS) {
            return L"(absent)";
        }
        return data;
    }
    // Puts a value under the class key past the server's own logic, creating the keys on the way,
    // so a test can play the part of other software. ASSERT_EQ returns from this helper alone: the
    // calling test goes on, marked as failed.
    void write(const std::wstring &subkey, const wchar_t *name, const std::wstring &data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root_, (simcom::classKeyPath() + subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the ending null: L"Apartment" has 9 characters, so (9
        // + 1) * 2 = 20 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

private:
    std::wstring base_;
    HKEY root_ = nullptr;
};

// The test program's own path plays the server's file. It is sure to exist while the tests run,
// which matters where a registration is judged by whether its file is still there.
std::wstring thisExe() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring upper(std::wstring text) {
    for (wchar_t &c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

TEST(SimencoderRegistration, RegistersItselfAndRemovesOnlyItsOwn) {
    ScratchClasses classes;
    const std::wstring self = thisExe();
    std::string message;
    ASSERT_EQ(simcom::registerServer(classes.root(), self, message), S_OK) << message;
    EXPECT_EQ(classes.value(L"\\InprocServer32", nullptr), self);
    EXPECT_EQ(classes.value(L"\\InprocServer32", L"ThreadingModel"), L"Both");
    // Only the presence of a description is checked, so its wording can change without touching
    // this test.
    EXPECT_NE(classes.value(L"", nullptr), L"(absent)");
    // Registering again, spelled differently, is the same file.
    EXPECT_EQ(simcom::registerServer(classes.root(), upper(self), message), S_OK) << message;

    // Another file can't remove it, and says so as a failure.
    message.clear();
    // The path given is compared with the registered one; as they differ, the call must fail and
    // leave the key as it was, which the next checks confirm.
    EXPECT_EQ(simcom::unregisterServer(classes.root(), L"C:\\elsewhere\\simencoder.dll", message), SELFREG_E_CLASS);
    EXPECT_NE(message.find("nothing unregistered"), std::string::npos) << message;
    EXPECT_NE(classes.value(L"\\InprocServer32", nullptr), L"(absent)");

    EXPECT_EQ(simcom::unregisterServer(classes.root(), self, message), S_OK);
    EXPECT_EQ(classes.value(L"", nullptr), L"(absent)");
    // The class key is already gone by now, so this second call covers unregistering with nothing
    // registered, which counts as success.
    EXPECT_EQ(simcom::unregisterServer(classes.root(), self, message), S_OK) << "nothing to do is fine";
}

TEST(SimencoderRegistration, NeverTakesOverAnotherServer) {
    const std::wstring driver = L"C:\\Program Files\\Vendor\\encoder-sdk.dll";
    {
        // Each block has its own scratch key, removed at the closing brace, so the local server
        // case below starts from an empty class.
        ScratchClasses classes;
        classes.write(L"\\InprocServer32", nullptr, driver);
        // Registering writes Both here, so Apartment shows up a refusal that came too late, after
        // part of the values had been written.
        classes.write(L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        std::string message;
        EXPECT_EQ(simcom::registerServer(classes.root(), thisExe(), message), SELFREG_E_CLASS);
        EXPECT_NE(message.find("encoder-sdk.dll"), std::string::npos) << message;
        EXPECT_EQ(classes.value(L"\\InprocServer32", nullptr), driver);
        EXPECT_EQ(classes.value(L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
        EXPECT_EQ(simcom::unregisterServer(classes.root(), thisExe(), message), SELFREG_E_CLASS);
        EXPECT_NE(message.find("encoder-sdk.dll"), std::string::npos) << message;
        EXPECT_EQ(classes.value(L"\\InprocServer32", nullptr), driver);
    }
    {
        ScratchClasses classes;
        // A class with a LocalServer32 and no InprocServer32 counts as taken too. Registering must
        // not add an in-process server beside it, and unregistering must leave it alone.
        classes.write(L"\\LocalServer32", nullptr, L"C:\\Vendor\\server.exe");
        std::string message;
        EXPECT_EQ(simcom::registerServer(classes.root(), thisExe(), message), SELFREG_E_CLASS);
        EXPECT_EQ(classes.value(L"\\InprocServer32", nullptr), L"(absent)");
        EXPECT_EQ(simcom::unregisterServer(classes.root(), thisExe(), message), SELFREG_E_CLASS);
        EXPECT_NE(message.find("local server"), std::string::npos) << message;
        EXPECT_EQ(classes.value(L"\\LocalServer32", nullptr), L"C:\\Vendor\\server.exe");
    }
}

// Unregistering takes away what registering wrote and nothing that other
// software added to the class since.
TEST(SimencoderRegistration, UnregisteringLeavesWhatOthersAddedToTheClass) {
    const std::wstring self = thisExe();
    std::string message;
    {
        ScratchClasses classes;
        ASSERT_EQ(simcom::registerServer(classes.root(), self, message), S_OK) << message;
        // Added after registering, this does not block unregistering: InprocServer32 still names
        // our file. In the test above, the same value with no InprocServer32 of ours led to a
        // refusal.
        classes.write(L"\\LocalServer32", nullptr, L"C:\\Vendor\\server.exe");
        // AppID sits in the class key itself, next to the default value that holds the
        // description. Unregistering therefore has to delete the description by itself and keep
        // the key.
        classes.write(L"", L"AppID", L"{00000000-0000-0000-0000-000000000001}");
        ASSERT_EQ(simcom::unregisterServer(classes.root(), self, message), S_OK) << message;
        EXPECT_EQ(classes.value(L"\\InprocServer32", nullptr), L"(absent)");
        EXPECT_EQ(classes.value(L"\\InprocServer32", L"ThreadingModel"), L"(absent)");
        EXPECT_EQ(classes.value(L"", nullptr), L"(absent)") << "the simulator's description stays behind";
        EXPECT_EQ(classes.value(L"\\LocalServer32", nullptr), L"C:\\Vendor\\server.exe");
        EXPECT_EQ(classes.value(L"", L"AppID"), L"{00000000-0000-0000-0000-000000000001}");
    }
    {
        // A description another program gave the class is neither replaced
        // nor removed.
        ScratchClasses classes;
        // The description is there before registering, but no server is, so the class is free to
        // take and only its default value has to be respected.
        classes.write(L"", nullptr, L"Vendor discovery");
        ASSERT_EQ(simcom::registerServer(classes.root(), self, message), S_OK) << message;
        EXPECT_EQ(classes.value(L"", nullptr), L"Vendor discovery");
        ASSERT_EQ(simcom::unregisterServer(classes.root(), self, message), S_OK) << message;
        EXPECT_EQ(classes.value(L"", nullptr), L"Vendor discovery");
        EXPECT_EQ(classes.value(L"\\InprocServer32", nullptr), L"(absent)");
    }
    {
        // Left empty, the class key itself goes.
        ScratchClasses classes;
        ASSERT_EQ(simcom::registerServer(classes.root(), self, message), S_OK) << message;
        ASSERT_EQ(simcom::unregisterServer(classes.root(), self, message), S_OK) << message;
        // Starts as null, so that the close below happens only if the key could be opened after
        // all, which is the failing case.
        HKEY key = nullptr;
        // Opens the key itself, because value() gives the same answer for a missing key and for a
        // key without that value.
        EXPECT_EQ(RegOpenKeyExW(classes.root(), simcom::classKeyPath().c_str(), 0, KEY_READ, &key),
                  ERROR_FILE_NOT_FOUND);
        if (key != nullptr) RegCloseKey(key);
    }
}

// A copy of the simulator registered from a folder that was since deleted
// or moved (an upgrade) leaves a registration naming a file that is gone:
// any copy may take that over, but nothing else that holds the class.
TEST(SimencoderRegistration, TakesOverOnlyItsOwnRegistrationWhoseFileIsGone) {
    const std::wstring self = thisExe();
    const std::wstring gone = L"C:\\tsrecorder-e2e-gone\\bin\\simencoder.dll";
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    // Any file that is sure to exist would do; kernel32.dll is in the system directory of every
    // Windows or Wine installation.
    const std::wstring live = std::wstring(system) + L"\\kernel32.dll";
    // The cases cross two questions: does the class carry the simulator's description, and does
    // the registered file exist? The four answers give four kinds of holder, and only a
    // simulator's registration with its file gone may be taken over.
    struct Case {
        const char *what;
        std::wstring registered;
        bool simulators;  // registered by a simulator, so with its description
        simcom::ClassHolder::Kind kind;
        const char *says;  // in the refusal; nullptr: taken over
    };
    const Case cases[] = {
        {"a simulator's, its file gone", gone, true, simcom::ClassHolder::Kind::StaleSimulator, nullptr},
        {"a simulator's, its file there", live, true, simcom::ClassHolder::Kind::OtherSimulator,
         "belongs to another simencoder.dll at "},
        {"another's, its file gone", gone, false, simcom::ClassHolder::Kind::MissingOther, "which no longer exists"},
        {"another's, its file there", live, false, simcom::ClassHolder::Kind::Other, "(an encoder driver?)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string registered = simcom::toUtf8(c.registered);
        // Registering and unregistering each get a fresh key, since a takeover by the first would
        // change what the second finds.
        for (const bool unregistering : {false, true}) {
            ScratchClasses classes;
            std::string message;
            // Registering first leaves the simulator's description behind; the write below then
            // swaps just the file's path. Without this step the class has a path and no
            // description, and so counts as another program's.
            if (c.simulators) {
                ASSERT_EQ(simcom::registerServer(classes.root(), self, message), S_OK) << message;
            }
            classes.write(L"\\InprocServer32", nullptr, c.registered);
            // Checks the classification by itself first, so that a wrong result below can be told
            // apart from a wrong judgement of the holder.
            EXPECT_EQ(simcom::classHolder(classes.root(), self).kind, c.kind);
            message.clear();
            const HRESULT hr = unregistering ? simcom::unregisterServer(classes.root(), self, message)
                                             : simcom::registerServer(classes.root(), self, message);
            // In a takeover, registering ends with our own path in place, and unregistering
            // removes the entry although it named a different file.
            if (c.says == nullptr) {
                EXPECT_EQ(hr, S_OK) << message;
                EXPECT_EQ(classes.value(L"\\InprocServer32", nullptr), unregistering ? L"(absent)" : self);
                continue;
            }
            EXPECT_EQ(hr, SELFREG_E_CLASS);
            EXPECT_EQ(classes.value(L"\\InprocServer32", nullptr), c.registered) << "a refusal changed it";
            EXPECT_NE(message.find(registered), std::string::npos) << message;
            // The wording in says is that of a refused registration; a refused unregistration is
            // only required to name the registered file.
            if (!unregistering) {
                EXPECT_NE(message.find(c.says), std::string::npos) << message;
            }
            // What frees the class is said in full.
            if (c.kind == simcom::ClassHolder::Kind::OtherSimulator) {
                // The path must stand in quotes, so that the command can be pasted as it is even
                // when a folder name contains a space.
                EXPECT_NE(message.find("regsvr32 /u \"" + registered + "\""), std::string::npos) << message;
            }
            if (c.kind == simcom::ClassHolder::Kind::MissingOther && !unregistering) {
                EXPECT_NE(message.find("reg delete \"HKEY_CLASSES_ROOT\\" + simcom::toUtf8(simcom::classKeyPath())),
                          std::string::npos)
                    << message;
            }
        }
    }
}

// The decision rests on two inputs: the program must be regsvr32.exe, in any case, and its command
// line must not hold the silent switch.
TEST(SimencoderRegistration, RefusalsGoInAMessageBoxOnlyFromRegsvr32WithoutSlashS) {
    struct Case {
        const wchar_t *program;
        const wchar_t *commandLine;
        bool shown;
    };
    // The switch is tried as /s, /S and -s, and both first and after another switch. The second
    // case has a folder named "sim s" inside quotes, which must not be read as a switch.
    const Case cases[] = {
        {L"C:\\windows\\system32\\regsvr32.exe", L"regsvr32 simencoder.dll", true},
        {L"C:\\windows\\system32\\REGSVR32.EXE", L"regsvr32.exe /u \"C:\\sim s\\simencoder.dll\"", true},
        {L"C:\\windows\\system32\\regsvr32.exe", L"regsvr32 /s simencoder.dll", false},
        {L"C:\\windows\\system32\\regsvr32.exe", L"regsvr32 /u /S simencoder.dll", false},
        {L"C:\\windows\\system32\\regsvr32.exe", L"regsvr32 -s -u simencoder.dll", false},
        {L"C:\\setup\\install.exe", L"install.exe", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(simcom::shownInMessageBox(c.program, c.commandLine), c.shown) << simcom::toUtf8(c.commandLine);
    }
}

// Case, surrounding quotes, ".." steps and environment variables are spelling. The two false cases
// differ by a few characters in the folder or at the end, so a comparison of beginnings would not
// do.
TEST(SimencoderRegistration, SameFileIgnoresOnlyTheSpelling) {
    struct Case {
        const wchar_t *a;
        const wchar_t *b;
        bool same;
    };
    // The %SystemRoot% case holds where Windows is installed in C:\windows, in whatever case that
    // is spelled.
    const Case cases[] = {
        {L"C:\\Sim\\simencoder.dll", L"c:\\sim\\SIMENCODER.DLL", true},
        {L"C:\\Sim\\simencoder.dll", L"\"C:\\Sim\\simencoder.dll\"", true},
        {L"C:\\Sim\\bin\\..\\simencoder.dll", L"C:\\Sim\\simencoder.dll", true},
        {L"%SystemRoot%\\simencoder.dll", L"C:\\windows\\simencoder.dll", true},
        {L"C:\\Sim\\simencoder.dll", L"C:\\Sim2\\simencoder.dll", false},
        {L"C:\\Sim\\simencoder.dll", L"C:\\Sim\\simencoder.dll.bak", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(simcom::sameFile(c.a, c.b), c.same) << simcom::toUtf8(c.a) << " vs " << simcom::toUtf8(c.b);
    }
}

// A notification and packet sink with real reference counts.
class Sink final : public tsr::sdk::IStreamingDeviceNotificationCallback, public tsr::sdk::IStreamingH264InputCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Each base class has its own vtable pointer inside the object, so the cast must match the
        // interface asked for; the plain address of the object would be wrong for one of them.
        if (IsEqualGUID(riid, tsr::sdk::IID_IStreamingDeviceNotificationCallback)) {
            *object = static_cast<tsr::sdk::IStreamingDeviceNotificationCallback *>(this);
        } else if (IsEqualGUID(riid, tsr::sdk::IID_IStreamingH264InputCallback)) {
            *object = static_cast<tsr::sdk::IStreamingH264InputCallback *>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The counts are kept for the test to read. Release deletes nothing, because a sink is a local
    // variable of the test.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    HRESULT STDMETHODCALLTYPE StreamingDeviceArrived(tsr::sdk::IStreamingDevice *device) override {
        // The pointer is kept after this call returns, so it needs a reference of its own; the
        // test releases it at the end.
        device->AddRef();
        std::lock_guard<std::mutex> lock(mutex);
        devices.push_back(device);
        changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceRemoved(tsr::sdk::IStreamingDevice *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamingDeviceModeChanged(tsr::sdk::IStreamingDevice *, tsr::sdk::FourCC mode) override {
        std::lock_guard<std::mutex> lock(mutex);
        modes.push_back(mode);
        changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored3() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored4() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264TSPacketArrived(tsr::sdk::IStreamingTSPacket *packet) override {
        std::uint8_t *bytes = nullptr;
        // A transport stream packet is 188 bytes long and starts with the sync byte 0x47. The
        // order of the conditions matters: bytes[0] is read only once the pointer is known not to
        // be null.
        const bool ok = SUCCEEDED(packet->GetPayloadBytes(&bytes)) && packet->GetPayloadSize() == 188 &&
                        bytes != nullptr && bytes[0] == 0x47;
        std::lock_guard<std::mutex> lock(mutex);
        if (!ok) ++badPackets;
        // Keeps the 1st, 11th, 21st packet and so on, so 500 packets leave 50 held. The count goes
        // up for bad packets too.
        if (packets++ % 10 == 0) {  // keep some past the notification
            packet->AddRef();
            kept.push_back(packet);
        }
        changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InputConnectorScanningChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InputConnectorChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE VideoInputModeChanged() override { return S_OK; }

    // Waits up to 30 seconds and returns whether done() came true. The condition is tested before
    // the first wait, so an event that has already arrived is not missed. done() runs with the
    // mutex held: it may read the fields directly and must not lock the mutex itself.
    template <typename Done>
    bool waitUntil(Done done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }

    // The one reference at the start stands for the test's own, so a value of 1 means that nobody
    // else holds the sink. It is atomic because the count changes without the mutex.
    std::atomic<ULONG> refs{1};
    // Taken by the callbacks whenever they change the lists and counters below.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<tsr::sdk::IStreamingDevice *> devices;
    std::vector<tsr::sdk::FourCC> modes;
    std::vector<tsr::sdk::IStreamingTSPacket *> kept;
    int packets = 0;
    int badPackets = 0;
};

// Gives each test a thread in the multithreaded apartment and direct pointers to two of the DLL's
// exports, so that a test can ask whether the server would agree to be unloaded without COM
// unloading it.
class SimencoderServer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // Activation is what loads the DLL, so this has to come before GetModuleHandleW, which
        // only finds modules already loaded. The object is held until both exports have been
        // looked up.
        tsr::sdk::IStreamingDiscovery *discovery = create();
        ASSERT_NE(discovery, nullptr) << "simencoder.dll is not registered in this Wine prefix";
        module_ = GetModuleHandleW(L"simencoder.dll");
        ASSERT_NE(module_, nullptr);
        canUnloadNow_ = reinterpret_cast<HRESULT(STDAPICALLTYPE *)()>(
            reinterpret_cast<void *>(GetProcAddress(module_, "DllCanUnloadNow")));
        getClassObject_ = reinterpret_cast<HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, LPVOID *)>(
            reinterpret_cast<void *>(GetProcAddress(module_, "DllGetClassObject")));
        ASSERT_TRUE(canUnloadNow_ != nullptr && getClassObject_ != nullptr);
        discovery->Release();
    }
    void TearDown() override { CoUninitialize(); }

    // The caller owns the one reference returned. A failure is recorded here and gives null, so
    // callers check the pointer before using it.
    static tsr::sdk::IStreamingDiscovery *create() {
        tsr::sdk::IStreamingDiscovery *discovery = nullptr;
        const HRESULT hr = CoCreateInstance(tsr::sdk::CLSID_StreamingDiscovery, nullptr, CLSCTX_INPROC_SERVER,
                                            tsr::sdk::IID_IStreamingDiscovery, reinterpret_cast<void **>(&discovery));
        EXPECT_EQ(hr, S_OK);
        return discovery;
    }

    // The server's own notification threads may still be finishing what
    // they delivered: ask until it agrees, as COM asks again later too, for
    // up to a minute (a loaded machine may not run them for seconds).
    HRESULT unloadableSoon() {
        HRESULT hr = canUnloadNow_();
        // 6000 rounds of 10 ms make the minute; the loop ends at the first S_OK, and otherwise the
        // last answer is returned for the test to report.
        for (int i = 0; i < 6000 && hr != S_OK; ++i) {
            Sleep(10);
            hr = canUnloadNow_();
        }
        return hr;
    }

    HMODULE module_ = nullptr;
    HRESULT(STDAPICALLTYPE *canUnloadNow_)() = nullptr;
    HRESULT(STDAPICALLTYPE *getClassObject_)(REFCLSID, REFIID, LPVOID *) = nullptr;
};

TEST_F(SimencoderServer, NothingOutlivesTheHostsLastRelease) {
    Sink sink;
    tsr::sdk::IStreamingDiscovery *discovery = create();
    ASSERT_NE(discovery, nullptr);
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "the discovery object is alive";
    ASSERT_EQ(discovery->InstallDeviceNotifications(&sink), S_OK);
    // The device is reported through the callback, possibly on another thread, so the list may
    // still be empty when the install call returns.
    ASSERT_TRUE(sink.waitUntil([&] { return !sink.devices.empty(); }));

    tsr::sdk::IStreamingDeviceInput *input = nullptr;
    ASSERT_EQ(sink.devices[0]->QueryInterface(tsr::sdk::IID_IStreamingDeviceInput, reinterpret_cast<void **>(&input)),
              S_OK);
    tsr::sdk::IStreamingEncodingMode *mode = nullptr;
    ASSERT_EQ(input->GetCurrentEncodingMode(&mode), S_OK);
    // Settings are changed on a mutable clone, which is then handed back to the input as the mode
    // to use.
    tsr::sdk::IStreamingMutableEncodingMode *copy = nullptr;
    ASSERT_EQ(mode->CreateMutableClone(&copy), S_OK);
    EXPECT_EQ(copy->SetInt(tsr::sdk::kPropVideoBitrate, 2000000), S_OK);
    // 2,000,000 is accepted and 50,000,000 is refused, so the bitrate is checked when it is set
    // and not only when capture starts.
    EXPECT_EQ(copy->SetInt(tsr::sdk::kPropVideoBitrate, 50000000), E_INVALIDARG);
    EXPECT_EQ(input->SetEncodingMode(copy), S_OK);
    // The test drops its own references at once; one kept by mistake would make the unload check
    // at the end fail.
    copy->Release();
    mode->Release();

    ASSERT_EQ(input->SetCallback(&sink), S_OK);
    ASSERT_EQ(input->StartCapture(), S_OK);
    ASSERT_TRUE(sink.waitUntil([&] { return sink.packets >= 500; }));
    ASSERT_EQ(input->StopCapture(), S_OK);
    // Waits for the count only; the exact comparison below then shows a wrong order or an extra
    // change.
    ASSERT_TRUE(sink.waitUntil([&] { return sink.modes.size() >= 3; }));
    {
        // The server may still call the sink from its own threads, so the lists are read under the
        // same mutex that the callbacks take.
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.modes, (std::vector<tsr::sdk::FourCC>{tsr::sdk::kDeviceEncoding, tsr::sdk::kDeviceStopping,
                                                             tsr::sdk::kDeviceIdle}));
        EXPECT_EQ(sink.badPackets, 0);
    }
    // Ends the sink's role as packet receiver only. It stays installed for device notifications
    // until the uninstall call further down.
    ASSERT_EQ(input->SetCallback(nullptr), S_OK);
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "packets, the device and a sink are still held";

    // From here the references go in steps, with the unload question asked in between. Once
    // packets, input and devices are released, the discovery object and the installed sink alone
    // must still keep the server loaded.
    for (tsr::sdk::IStreamingTSPacket *packet : sink.kept) packet->Release();
    input->Release();
    for (tsr::sdk::IStreamingDevice *device : sink.devices) device->Release();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "the sink is still installed";
    ASSERT_EQ(discovery->UninstallDeviceNotifications(&sink), S_OK);
    // Zero shows that this was the last reference to the discovery object, so neither the devices
    // nor the capture left one behind.
    EXPECT_EQ(discovery->Release(), 0u);
    EXPECT_EQ(sink.refs, 1u) << "the server let go of both sinks";
    EXPECT_EQ(unloadableSoon(), S_OK) << "an object leaked";

    // The server starts afresh when it is asked again.
    tsr::sdk::IStreamingDiscovery *again = create();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Release(), 0u);
    EXPECT_EQ(unloadableSoon(), S_OK);
}

TEST_F(SimencoderServer, ClassObjectFollowsTheRules) {
    IClassFactory *factory = nullptr;
    // Calls the export directly with an id that is no class of this server. Through
    // CoGetClassObject the question would depend on the registry and might not reach the DLL at
    // all.
    EXPECT_EQ(
        getClassObject_(tsr::sdk::IID_IStreamingDiscovery, IID_IClassFactory, reinterpret_cast<void **>(&factory)),
        CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    ASSERT_EQ(CoGetClassObject(tsr::sdk::CLSID_StreamingDiscovery, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&factory)),
              S_OK);
    IUnknown *object = nullptr;
    // The factory serves merely as an outer object that is not null. Any such request for
    // aggregation has to be refused, with the result left null.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown *>(factory), IID_IUnknown,
                                      reinterpret_cast<void **>(&object)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // The discovery object does not offer the device input interface, so creation must fail; the
    // unload check at the end would notice an object left over from it.
    EXPECT_EQ(factory->CreateInstance(nullptr, tsr::sdk::IID_IStreamingDeviceInput, reinterpret_cast<void **>(&object)),
              E_NOINTERFACE);
    // The lock has to hold by itself: the factory is released right after it, and no other object
    // is alive when the question is asked.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "locked";
    ASSERT_EQ(CoGetClassObject(tsr::sdk::CLSID_StreamingDiscovery, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&factory)),
              S_OK);
    // Unlocks through a factory fetched anew, so the lock has to be counted for the server as a
    // whole and not tied to one pointer.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(unloadableSoon(), S_OK);
}

// ThreadingModel Both: a single-threaded apartment gets the object directly
// too, with no proxy (none exists for these interfaces).
TEST_F(SimencoderServer, ASingleThreadedApartmentCreatesItToo) {
    HRESULT created = E_FAIL;
    // Needs a thread of its own, because SetUp has put the test's thread in the multithreaded
    // apartment and a thread can't change its apartment while COM is initialised on it.
    std::thread sta([&] {
        // Returning early leaves created at E_FAIL, so a thread that could not start COM fails the
        // test instead of passing unnoticed.
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        tsr::sdk::IStreamingDiscovery *discovery = nullptr;
        created = CoCreateInstance(tsr::sdk::CLSID_StreamingDiscovery, nullptr, CLSCTX_INPROC_SERVER,
                                   tsr::sdk::IID_IStreamingDiscovery, reinterpret_cast<void **>(&discovery));
        // The object has to go before CoUninitialize, which may unload the DLL that holds its
        // code.
        if (discovery != nullptr) discovery->Release();
        CoUninitialize();
    });
    // created is a plain variable written by the other thread; joining first makes it safe to
    // read.
    sta.join();
    EXPECT_EQ(created, S_OK);
}

}  // namespace
