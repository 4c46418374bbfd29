"""The stand-in toolkit for the tests of this interpreter.

The package kestrine_harmonics (with its compiled kernel and, on CPython 3.10, the toolkit
module kestrine_harmonics_native) is imported as installed: scripts/test installs it
editable into each environment. The toolkit it works with is another distribution, which a
real installation has installed beside it; here its stand-in comes from the build tree
(support.TOOLKIT_SITE), put first on the path.
"""

import sys

from support import TOOLKIT_SITE

sys.path.insert(0, str(TOOLKIT_SITE))
