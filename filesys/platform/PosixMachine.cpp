// SPDX-License-Identifier: MIT
// What the machine gives this process on POSIX: the cores it may run on.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
#define ORVEL_HAVE_AFFINITY 1
#include <sched.h>
#endif

#include "filesys/platform/Services.h"

namespace FileSys::Platform {
namespace {

// The cores the scheduler may put this process on (its affinity mask).
unsigned coresAllowed() {
#ifdef ORVEL_HAVE_AFFINITY
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<unsigned>(online);
    return std::max(1u, std::thread::hardware_concurrency());
}

#ifdef __linux__
// The control group this process belongs to in `hierarchy` ("" for the
// unified one, else a controller such as "cpu"), as /proc/self/cgroup says.
std::string controlGroup(const std::string& controller) {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool unified = controller.empty() && line.compare(0, first, "0") == 0 && controllers.empty();
        const bool named =
            !controller.empty() && ("," + controllers + ",").find("," + controller + ",") != std::string::npos;
        if (unified || named) return line.substr(second + 1);
    }
    return {};
}

// Cores' worth of time a quota of `quota` per `period` gives; 0 for none.
unsigned coresOfQuota(double quota, double period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<unsigned>(std::max(1.0, std::ceil(quota / period)));
}

// The CPU quota of this process's control group, in whole cores, where one
// is set: cgroup v2's cpu.max ("max 100000" sets none), else v1's CFS files.
unsigned coresOfQuota() {
    const std::string unified = controlGroup("");
    for (const std::string& directory : {"/sys/fs/cgroup" + unified, std::string("/sys/fs/cgroup")}) {
        std::ifstream limit(directory + "/cpu.max");
        std::string quota;
        double period = 0;
        if (limit >> quota >> period)
            return quota == "max" ? 0 : coresOfQuota(std::strtod(quota.c_str(), nullptr), period);
    }
    const std::string legacy = controlGroup("cpu");
    for (const std::string& directory : {"/sys/fs/cgroup/cpu" + legacy, std::string("/sys/fs/cgroup/cpu")}) {
        std::ifstream quotaFile(directory + "/cpu.cfs_quota_us");
        std::ifstream periodFile(directory + "/cpu.cfs_period_us");
        double quota = 0;
        double period = 0;
        if (quotaFile >> quota && periodFile >> period) return coresOfQuota(quota, period);
    }
    return 0;
}
#else
unsigned coresOfQuota() { return 0; }
#endif

}  // namespace

unsigned usableCores() {
    const unsigned allowed = std::max(1u, coresAllowed());
    const unsigned quota = coresOfQuota();
    return quota == 0 ? allowed : std::min(allowed, quota);
}

}  // namespace FileSys::Platform
