from __future__ import annotations
import numpy
import numpy.typing
import typing
__all__: list[str] = ['JEITAResult', 'WaveformData', 'WaveformFlickerData', 'WaveformLvData', 'WaveformxyLvData', 'WaveformxyLvSample', 'ktVorel2']
class WaveformLvData:
    """
    WaveformLvData: Single Lv/time/weightedLv sample.
    """
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def Lv(self) -> float:
        ...
    @Lv.setter
    def Lv(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def time(self) -> float:
        ...
    @time.setter
    def time(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def weightedLv(self) -> float:
        ...
    @weightedLv.setter
    def weightedLv(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class WaveformFlickerData:
    """
    WaveformFlickerData: Single freq/flicker sample.
    """
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def flicker(self) -> float:
        ...
    @flicker.setter
    def flicker(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def freq(self) -> float:
        ...
    @freq.setter
    def freq(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class WaveformxyLvSample:
    """
    WaveformxyLvSample: Single xyLv sample with XYZ values.
    """
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def Lv(self) -> float:
        ...
    @Lv.setter
    def Lv(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def X(self) -> float:
        ...
    @X.setter
    def X(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Y(self) -> float:
        ...
    @Y.setter
    def Y(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Z(self) -> float:
        ...
    @Z.setter
    def Z(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def time(self) -> float:
        ...
    @time.setter
    def time(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def x(self) -> float:
        ...
    @x.setter
    def x(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def y(self) -> float:
        ...
    @y.setter
    def y(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class WaveformData:
    """
    WaveformData: Waveform measurement data.
    """
    ErrorCode: str
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def FlickerDatas(self) -> list[WaveformFlickerData]:
        ...
    @FlickerDatas.setter
    def FlickerDatas(self, arg1: typing.Any) -> None:
        ...
    @property
    def LvDatas(self) -> list[WaveformLvData]:
        ...
    @LvDatas.setter
    def LvDatas(self, arg1: typing.Any) -> None:
        ...
    @property
    def Lv_ave(self) -> float:
        ...
    @Lv_ave.setter
    def Lv_ave(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Lv_max(self) -> float:
        ...
    @Lv_max.setter
    def Lv_max(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Lv_min(self) -> float:
        ...
    @Lv_min.setter
    def Lv_min(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def flickerLen(self) -> int:
        ...
    @flickerLen.setter
    def flickerLen(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def flicker_max(self) -> float:
        ...
    @flicker_max.setter
    def flicker_max(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def freq(self) -> float:
        ...
    @freq.setter
    def freq(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def lvLen(self) -> int:
        ...
    @lvLen.setter
    def lvLen(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class WaveformxyLvData:
    """
    WaveformxyLvData: Waveform measurement data with xyLv and XYZ values.
    """
    ErrorCode: str
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def FlickerDatas(self) -> list[WaveformFlickerData]:
        ...
    @FlickerDatas.setter
    def FlickerDatas(self, arg1: typing.Any) -> None:
        ...
    @property
    def Lv_ave(self) -> float:
        ...
    @Lv_ave.setter
    def Lv_ave(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Lv_max(self) -> float:
        ...
    @Lv_max.setter
    def Lv_max(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Lv_min(self) -> float:
        ...
    @Lv_min.setter
    def Lv_min(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Samples(self) -> list[WaveformxyLvSample]:
        ...
    @Samples.setter
    def Samples(self, arg1: typing.Any) -> None:
        ...
    @property
    def flickerLen(self) -> int:
        ...
    @flickerLen.setter
    def flickerLen(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def flicker_max(self) -> float:
        ...
    @flicker_max.setter
    def flicker_max(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def freq(self) -> float:
        ...
    @freq.setter
    def freq(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def sampleLen(self) -> int:
        ...
    @sampleLen.setter
    def sampleLen(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class JEITAResult:
    """
    JEITAResult: JEITA measurement result.
    """
    ErrorCode: str
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def FreqInterval(self) -> float:
        ...
    @FreqInterval.setter
    def FreqInterval(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def FreqResult(self) -> list:
        ...
    @FreqResult.setter
    def FreqResult(self, arg1: typing.Any) -> None:
        ...
    @property
    def FreqResultLen(self) -> int:
        ...
    @FreqResultLen.setter
    def FreqResultLen(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def FreqStart(self) -> float:
        ...
    @FreqStart.setter
    def FreqStart(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def FreqStop(self) -> float:
        ...
    @FreqStop.setter
    def FreqStop(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def JEITA(self) -> float:
        ...
    @JEITA.setter
    def JEITA(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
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
    def IsJEITAFreqResolutionSupported(self) -> bool:
        """
        Check if JEITA freq resolution is supported.
        """
    def IsOpen(self) -> bool:
        """
        Check if device is open.
        """
    def MeasureJEITAByFreqResolution(self, arg0: typing.SupportsFloat | typing.SupportsIndex, arg1: JEITAResult) -> bool:
        """
        Measure JEITA by frequency resolution.
        """
    def MeasureWaveForm(self, arg0: typing.SupportsInt | typing.SupportsIndex, arg1: typing.SupportsInt | typing.SupportsIndex, arg2: WaveformData) -> bool:
        """
        Measure waveform data.
        """
    def MeasureWaveformWithxyLv(self, arg0: typing.SupportsInt | typing.SupportsIndex, arg1: typing.SupportsInt | typing.SupportsIndex, arg2: WaveformxyLvData) -> bool:
        """
        Measure waveform data with xyLv and XYZ values using JWA command.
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
