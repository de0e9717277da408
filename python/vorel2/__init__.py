"""Tools around pyVOREL2_cpp: the simulated instrument, the command-line tool and plots."""
