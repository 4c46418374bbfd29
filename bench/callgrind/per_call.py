"""Instructions per position of one function, from `callgrind_annotate --inclusive=yes
--tree=caller` on standard input: its inclusive count over the calls made to it, divided by
the positions one call evaluates.  per_call.py FUNCTION_PATTERN POSITIONS"""

import fnmatch
import re
import sys

pattern, positions = sys.argv[1], int(sys.argv[2])
calls = 0
for line in sys.stdin:
    # "  N (p%)  < file:caller (Kx) [object]" lines list the callers of the next "*" line.
    caller = re.match(r"\s*[\d,]+ \(.*?\)\s+<.*\((\d[\d,]*)x\)", line)
    if caller:
        calls += int(caller[1].replace(",", ""))
        continue
    entry = re.match(r"\s*([\d,]+) \(.*?\)\s+\*\s+\S*?:(.*) \[", line)
    if entry and fnmatch.fnmatchcase(entry[2], pattern):
        print(f" {int(entry[1].replace(',', '')) / calls / positions:14.0f}", end="")
        sys.exit(0)
    if not line.strip():
        calls = 0
print(f" {'-':>14}", end="")
