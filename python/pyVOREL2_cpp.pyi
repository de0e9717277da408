from __future__ import annotations
import numpy
import numpy.typing
import typing
__all__: list[str] = ['ktVorel2']
class ktVorel2:
    """
    ktVorel2: Device control class.
    """
    def CalibrationDevice(self, arg0: typing.SupportsInt | typing.SupportsIndex, arg1: str | None, arg2: numpy.typing.NDArray[numpy.float64] | list[list[float]], arg3: numpy.typing.NDArray[numpy.float64] | list[list[float]]) -> int:
        """
        Calibrate device.
        """
    def Command(self, arg0: str) -> bool:
        """
        Send command to device.
        """
    def Connect(self, arg0: str) -> bool:
        """
        Connect to device.
        """
    def DisConnect(self) -> bool:
        """
        Disconnect from device.
        """
    def GetCurrentChannel(self) -> tuple[bool, int, str]:
        """
        Get current channel, returns (success, channel, name).
        """
    def GetDeviceID(self) -> tuple[bool, str]:
        """
        Get device ID, returns (success, id).
        """
    def GetDeviceIDstr(self) -> str:
        """
        Get device ID string.
        """
    def GetLibVer(self) -> str:
        """
        Get library version.
        """
    def GetMeasureMode(self) -> tuple[bool, int]:
        """
        Get measure mode, returns (success, mode).
        """
    def IsOpen(self) -> bool:
        """
        Check if device is open.
        """
    def SendRecvCommand(self, cmd: str, outbuflen: typing.SupportsInt | typing.SupportsIndex, timeout: typing.SupportsInt | typing.SupportsIndex) -> tuple[bool, str]:
        """
        Send and receive command, returns (ret, response).
        """
    def __init__(self) -> None:
        """
        Create a new ktVorel2 instance.
        """
    def __repr__(self) -> str:
        """
        String representation.
        """
