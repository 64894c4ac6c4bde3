// The hook points of the layer's system calls, and the tests' side of them.

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <mutex>

#include "safe_replace_internal.h"
#include "safe_replace_testhooks.h"

namespace quill {

namespace {

struct ArmedFault {
    std::string step;
    int errnum = 0;
    int callsLeft = 0;  // the call that fails is the one that brings this to 0
};

std::atomic<bool> gHooksArmed{false};
std::mutex gHookMutex;
std::vector<ArmedFault> gFaults;
int gCrashCallsLeft = 0;
std::vector<std::string>* gRecordedCalls = nullptr;

void UpdateArmedLocked() {
    gHooksArmed.store(!gFaults.empty() || gCrashCallsLeft > 0 || gRecordedCalls, std::memory_order_release);
}

}  // namespace

namespace testhooks {

void FailAt(const char* step, int errnum, int nth) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gFaults.erase(
        std::remove_if(gFaults.begin(), gFaults.end(), [&](const ArmedFault& f) { return f.step == step; }),
        gFaults.end());
    if (errnum) gFaults.push_back({step, errnum, std::max(nth, 1)});
    UpdateArmedLocked();
}

void ClearFaults() {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gFaults.clear();
    gCrashCallsLeft = 0;
    gRecordedCalls = nullptr;
    UpdateArmedLocked();
}

bool FaultsPending() {
    std::lock_guard<std::mutex> lock(gHookMutex);
    return !gFaults.empty();
}

void CrashAtCall(int nth) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gCrashCallsLeft = std::max(nth, 0);
    UpdateArmedLocked();
}

void RecordCalls(std::vector<std::string>* steps) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gRecordedCalls = steps;
    UpdateArmedLocked();
}

}  // namespace testhooks

namespace detail {

int InjectedFault(const char* step) {
    if (!gHooksArmed.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(gHookMutex);
    for (auto it = gFaults.begin(); it != gFaults.end(); ++it) {
        if (it->step != step) continue;
        if (--it->callsLeft > 0) return 0;
        const int errnum = it->errnum;
        gFaults.erase(it);
        UpdateArmedLocked();
        return errnum;
    }
    return 0;
}

void InjectFaultAtNext(const char* step, int errnum) { testhooks::FailAt(step, errnum); }

bool CrashDue(const char* step) {
    if (!gHooksArmed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(gHookMutex);
    if (gRecordedCalls) gRecordedCalls->push_back(step);
    if (gCrashCallsLeft == 0 || --gCrashCallsLeft > 0) return false;
    UpdateArmedLocked();
    return true;
}

void Crash() {
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), 137);
#else
    ::kill(::getpid(), SIGKILL);
#endif
    ::_exit(137);
}

}  // namespace detail

}  // namespace quill
