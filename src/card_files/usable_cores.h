#pragma once
// The cores this process may run on, as sched_setaffinity (taskset) left
// them: a run pinned to two gets two threads, whatever the machine has.

#include <sched.h>

#include <algorithm>
#include <thread>

namespace talverin::cardimg {

inline unsigned usable_cores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace talverin::cardimg
