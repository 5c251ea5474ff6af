#include "kernite/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace Kernite {

std::atomic<int> AtomicUseFence{0};
std::atomic<InstallHook> gInstallHook{nullptr};

void PanicAssert(const char* expression, const char* path, int line) {
    std::fprintf(stderr, "PANIC: assertion \"%s\" failed at %s:%d\n", expression ? expression : "?",
                 path ? path : "?", line);
    std::fflush(stderr);
    std::abort();
}

void SetInstallHook(InstallHook hook) noexcept { gInstallHook.store(hook, std::memory_order_relaxed); }

void CallInstallHook() noexcept {
    if (InstallHook hook = gInstallHook.load(std::memory_order_relaxed)) hook();
}

} // namespace Kernite
