"""The handlers of port names of the form scheme://..., one module protocol_<scheme> each,
found by name by `vorel2.ports.open_port`."""
