#include "console.h"

#include "callback_scope.h"
#include "sliced_wait.h"

#include <condition_variable>
#include <iostream>
#include <mutex>

namespace tsr::console {

namespace {

// Both under consoleMutex(). The callback itself runs outside the lock: a
// host may hand the line to another thread and wait for it there (koffi
// runs callbacks on the JavaScript thread), and that thread may be inside a
// call of this library that prints.
ConsoleLineCallback lineCallback = nullptr;
int delivering = 0;  // calls of a callback under way

std::condition_variable &delivered() {
    static std::condition_variable idle;
    return idle;
}

thread_local bool insideCallback = false;
thread_local const Redirect *redirect = nullptr;

}  // namespace

Redirect::Redirect(TsrLineCallback callback, void *user) : callback(callback), user(user), outer_(redirect) {
    redirect = this;
}

Redirect::~Redirect() { redirect = outer_; }

std::mutex &consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

void writeLine(const std::string &line) {
    if (const Redirect *to = redirect) {
        if (to->callback != nullptr) {
            const CallbackScope scope(to, CallbackKind::Line);
            to->callback(line.c_str(), to->user);
        }
        return;
    }
    std::string whole = line;
    whole += '\n';
    std::unique_lock<std::mutex> lock(consoleMutex());
    if (const ConsoleLineCallback callback = lineCallback) {
        ++delivering;
        lock.unlock();
        insideCallback = true;
        {
            const CallbackScope scope(&lineCallback, CallbackKind::Line);
            callback(line.c_str());
        }
        insideCallback = false;
        lock.lock();
        if (--delivering == 0) delivered().notify_all();
        return;
    }
    std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cout.flush();
}

void setCallback(ConsoleLineCallback callback) {
    std::unique_lock<std::mutex> lock(consoleMutex());
    lineCallback = callback;
    // From inside a callback the wait would wait for itself.
    if (!insideCallback) waitSliced(delivered(), lock, [] { return delivering == 0; });
}

std::streambuf *swapBuffer(std::streambuf *buffer) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    return std::cout.rdbuf(buffer);
}

}  // namespace tsr::console
