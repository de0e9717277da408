"""python -m vorel2: the command-line tool (see vorel2.cli)."""

import sys

from vorel2.cli import main

if __name__ == "__main__":
    sys.exit(main())
