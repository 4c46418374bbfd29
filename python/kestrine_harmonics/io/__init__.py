"""Reading gravity-field files.

- :func:`read_icgem` reads the ICGEM format of the International Centre for Global Earth
  Models (:mod:`.icgem`), :func:`read_shadr` the SHADR tables of NASA's Planetary Data
  System (:mod:`.shadr`); both over the one read of :mod:`.reader`; the time-variable rows
  of ICGEM files are read and checked in :mod:`.icgem_time_variable`;
- :mod:`.files` opens plain and compressed files and holds the number grammar of
  coefficient files; :mod:`.compiled_rows` feeds the rows to the compiled reader;
  :mod:`.coefficients` is the table the rows fill and the conversion to full
  normalisation.
"""

from .files import FieldFileError
from .icgem import IcgemFormatError, read_icgem
from .shadr import ShadrFormatError, read_shadr

__all__ = ["FieldFileError", "IcgemFormatError", "ShadrFormatError", "read_icgem", "read_shadr"]
