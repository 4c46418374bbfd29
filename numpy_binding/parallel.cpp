#include "parallel.h"

#include <sched.h>

namespace kestrine::parallel {

int usable_cpus() {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  // A mask wider than cpu_set_t (over 1024 CPUs): what the hardware reports.
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

}  // namespace kestrine::parallel
