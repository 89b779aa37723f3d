// The batch buffer's lock: exclusion under contention, and a waiter that
// sleeps while the holder is busy (inside a slow host callback, say).
#include <gtest/gtest.h>

#include "packet_lock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace tsrtest {
namespace {

// CPU time the calling thread has used, in milliseconds.
double threadCpuMilliseconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ms = [](FILETIME t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
#endif
}

TEST(PacketLock, KeepsFourContendingThreadsApart) {
    tsr::PacketLock lock;
    long counter = 0;  // plain on purpose: only the lock protects it
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int kThreads = 4, kRounds = 50000;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<tsr::PacketLock> guard(lock);
                if (inside.fetch_add(1) != 0) overlapped = true;
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(PacketLock, AWaiterSleepsWhileTheHolderIsBusy) {
    tsr::PacketLock lock;
    std::atomic<bool> held{false}, released{false};
    std::thread holder([&] {
        std::lock_guard<tsr::PacketLock> guard(lock);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a slow host callback
        released = true;
    });
    while (!held) std::this_thread::yield();

    const double cpuBefore = threadCpuMilliseconds();
    lock.lock();
    const double cpuSpent = threadCpuMilliseconds() - cpuBefore;
    EXPECT_TRUE(released.load()) << "the lock was taken while its holder still held it";
    lock.unlock();
    holder.join();
    // Spinning for the holder's 400 ms would cost about that much CPU time.
    EXPECT_LT(cpuSpent, 100.0) << "the waiter spun instead of sleeping";
}

}  // namespace
}  // namespace tsrtest
