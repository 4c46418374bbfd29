// Which target's entries the adaptor's evaluations use (kernel_entries.h): the dispatch's
// choice (KESTRINE_ADAPTOR_DISPATCH), one target's table (KESTRINE_ADAPTOR_TARGET, the
// tests' eight-row builds), or the one kernel of the build.
#include "kernel_entries.h"

#if defined(KESTRINE_ADAPTOR_DISPATCH) || defined(KESTRINE_ADAPTOR_TARGET)
#include "dispatch.h"
#endif

#define KESTRINE_NAME_OF(target) KESTRINE_NAME_STRING(target)
#define KESTRINE_NAME_STRING(target) #target

namespace kestrine {

#if defined(KESTRINE_ADAPTOR_TARGET)
namespace dispatch {
extern const Entries KESTRINE_TARGET_TABLE(KESTRINE_ADAPTOR_TARGET, entries);
}
#endif

namespace adaptor {

#if defined(KESTRINE_ADAPTOR_DISPATCH)
namespace {
// The groups of the chosen target, the forms of one position and of four lanes of the
// highest four-row target not above it (dispatch.h).
dispatch::ToolkitEntries chosen_entries() {
  dispatch::ToolkitEntries entries = dispatch::selected().entries->toolkit;
  entries.positions = dispatch::four_row_entries().toolkit.positions;
  return entries;
}
}  // namespace

const dispatch::ToolkitEntries& kernel_entries() {
  static const dispatch::ToolkitEntries entries = chosen_entries();
  return entries;
}
const char* kernel_target() { return dispatch::selected().name; }
#elif defined(KESTRINE_ADAPTOR_TARGET)
const dispatch::ToolkitEntries& kernel_entries() {
  return dispatch::KESTRINE_TARGET_TABLE(KESTRINE_ADAPTOR_TARGET, entries).toolkit;
}
const char* kernel_target() { return KESTRINE_NAME_OF(KESTRINE_ADAPTOR_TARGET); }
#else
const dispatch::ToolkitEntries& kernel_entries() {
  static constexpr dispatch::ToolkitEntries entries = dispatch::toolkit_entries_here();
  return entries;
}
const char* kernel_target() { return "kernel"; }
#endif

}  // namespace adaptor
}  // namespace kestrine
