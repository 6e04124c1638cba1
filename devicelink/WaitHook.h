// The calling thread's wait hook (see SetWaitHook in kvsdk.h).
#pragma once

#include "kvsdk.h"

namespace kv {

struct WaitHook {
    KVWaitHook hook = nullptr;
    void *user = nullptr;
    int Call(int phase, int arg) const { return hook ? hook(phase, arg, user) : 0; }
    explicit operator bool() const { return hook != nullptr; }
};

WaitHook CurrentWaitHook();

}  // namespace kv
