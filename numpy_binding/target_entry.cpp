// One target's entries of the run-time dispatch (dispatch.h): built once per target, with
// KESTRINE_TARGET_NAMESPACE naming it, the table as <target>_entries.
#include "dispatch.h"

#define KESTRINE_ENTRIES_OF(target) KESTRINE_ENTRIES_NAME(target)
#define KESTRINE_ENTRIES_NAME(target) target##_entries

namespace kestrine::dispatch {

extern const Entries KESTRINE_ENTRIES_OF(KESTRINE_TARGET_NAMESPACE);
const Entries KESTRINE_ENTRIES_OF(KESTRINE_TARGET_NAMESPACE) = {&batch::evaluate};

}  // namespace kestrine::dispatch
