#include "WaitHook.h"

namespace kv {
// Per thread: the user-interface thread pumps its events, a copy job's worker
// thread just waits.
thread_local WaitHook t_hook;

WaitHook CurrentWaitHook()
{
    return t_hook;
}

}  // namespace kv

extern "C" KVSDK_API void SetWaitHook(KVWaitHook hook, void *user)
{
    kv::t_hook = {hook, user};
}
