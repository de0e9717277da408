"""vorel2: the colour and luminance meter from the command line (the tool `vorel2`).

    main.py        the parser, the arguments' types and the dispatch to the commands
    connect.py     a meter for --port, the failures of opening one, `vorel2 ports`
    settings.py    `vorel2 info` and `vorel2 set`
    measure.py     `vorel2 measure`, `vorel2 waveform` and `vorel2 jeita`
    calibrate.py   `vorel2 calibrate` and its colour files
    raw.py         `vorel2 raw`
    runs.py        `vorel2 log`, `vorel2 check` and `vorel2 report`: series, test plans, reports
    demo.py        `vorel2 demo`, a tour of the instrument's functions
    timing.py      how long the long operations take
    errors.py      the tool's failures and exit statuses
    console.py, progress.py, output.py, plots.py   what the tool shows and writes
"""

from .main import PORT_VARIABLE, build_parser, main

__all__ = ["PORT_VARIABLE", "build_parser", "main"]
