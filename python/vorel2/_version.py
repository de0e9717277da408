"""The version of this software, as installed."""

from importlib import metadata

try:
    __version__ = metadata.version("pyVOREL2_cpp")
except metadata.PackageNotFoundError:  # run from a checkout that is not installed
    __version__ = "unknown"
