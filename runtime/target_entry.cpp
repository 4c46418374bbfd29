// One target's entries of the run-time dispatch (dispatch.h): built once per target, with
// KESTRINE_TARGET_NAMESPACE naming it, the table as <target>_entries.
#include "dispatch.h"

namespace kestrine::dispatch {

extern const Entries KESTRINE_TARGET_TABLE(KESTRINE_TARGET_NAMESPACE, entries);
const Entries KESTRINE_TARGET_TABLE(KESTRINE_TARGET_NAMESPACE, entries) = {&batch::evaluate,
                                                                           toolkit_entries_here()};

}  // namespace kestrine::dispatch
