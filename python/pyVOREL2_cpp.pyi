from __future__ import annotations
import numpy
import numpy.typing
import typing
__all__: list[str] = ['JEITAResult', 'MeasData', 'MeasDataBoth', 'WaveformData', 'WaveformFlickerData', 'WaveformLvData', 'WaveformxyLvData', 'WaveformxyLvSample', 'ktVorel2']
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
class MeasData:
    """
    MeasData: Measurement result structure.
    """
    def __init__(self) -> None:
        """
        Create a new MeasData instance.
        """
    def __repr__(self) -> str:
        """
        String representation.
        """
    @property
    def B(self) -> float:
        """
        Blue channel value.
        """
    @B.setter
    def B(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def ErrorCode(self) -> str:
        """
        Error code string.
        """
    @ErrorCode.setter
    def ErrorCode(self, arg1: str) -> None:
        ...
    @property
    def G(self) -> float:
        """
        Green channel value.
        """
    @G.setter
    def G(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Lv(self) -> float:
        """
        Luminance value.
        """
    @Lv.setter
    def Lv(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def R(self) -> float:
        """
        Red channel value.
        """
    @R.setter
    def R(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def X(self) -> float:
        """
        X tristimulus value.
        """
    @X.setter
    def X(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Y(self) -> float:
        """
        Y tristimulus value.
        """
    @Y.setter
    def Y(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def Z(self) -> float:
        """
        Z tristimulus value.
        """
    @Z.setter
    def Z(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def bRet(self) -> bool:
        """
        Return status.
        """
    @bRet.setter
    def bRet(self, arg0: bool) -> None:
        ...
    @property
    def dt(self) -> int:
        """
        dt value.
        """
    @dt.setter
    def dt(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def duv(self) -> float:
        """
        Duv value.
        """
    @duv.setter
    def duv(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def flicker(self) -> float:
        """
        Flicker value.
        """
    @flicker.setter
    def flicker(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def jeita(self) -> float:
        """
        Jeita value.
        """
    @jeita.setter
    def jeita(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def tcp(self) -> float:
        """
        TCP value.
        """
    @tcp.setter
    def tcp(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def ud(self) -> float:
        """
        ud coordinate.
        """
    @ud.setter
    def ud(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def vd(self) -> float:
        """
        vd coordinate.
        """
    @vd.setter
    def vd(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def x(self) -> float:
        """
        x chromaticity coordinate.
        """
    @x.setter
    def x(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def y(self) -> float:
        """
        y chromaticity coordinate.
        """
    @y.setter
    def y(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class MeasDataBoth:
    """
    MeasDataBoth: Measurement result for both sensors.
    """
    inner: MeasData
    outer: MeasData
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def dt(self) -> int:
        ...
    @dt.setter
    def dt(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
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
    def FreqResult(self) -> list[float]:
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
    def EnableAuxiliaryChannels(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Enable auxiliary channel.
        """
    def GetCurrentAuxiliaryChannels(self) -> tuple[bool, list[int], list[str], list[int]]:
        """
        Get current auxiliary channels, returns (ret, channels, names, enabled).
        """
    def GetCurrentChannel(self) -> tuple[bool, int, str]:
        """
        Get current channel, returns (success, channel, name).
        """
    def GetCurrentSensorPosition(self) -> int:
        """
        Get current sensor position.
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
    def GetSpeedMode(self) -> tuple[bool, int]:
        """
        Get speed mode, returns (success, mode).
        """
    def GetSyncMode(self) -> tuple[bool, int, str]:
        """
        Get sync mode, returns (success, mode, para).
        """
    def IsJEITAFreqResolutionSupported(self) -> bool:
        """
        Check if JEITA freq resolution is supported.
        """
    def IsOpen(self) -> bool:
        """
        Check if device is open.
        """
    def Measure(self) -> MeasData:
        """
        Perform measurement.
        """
    def MeasureBoth(self) -> MeasDataBoth:
        """
        Measure both sensors.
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
    def SetAuxiliaryChannels(self, channels: list[int]) -> bool:
        """
        Set auxiliary channels from a list of ints.
        """
    def SetAvgTimes(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Set average times.
        """
    def SetChannel(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Set measurement channel.
        """
    def SetMeasureMode(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Set measurement mode.
        """
    def SetSyncFreq(self, arg0: str | None) -> bool:
        """
        Set sync frequency.
        """
    def SetSyncSpeedMode(self, arg0: typing.SupportsInt | typing.SupportsIndex, arg1: str | None, arg2: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Set sync speed mode.
        """
    def SwitchInnerOuterSensor(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Switch inner/outer sensor.
        """
    def ZeroCalibration(self) -> bool:
        """
        Perform zero calibration.
        """
    def __init__(self) -> None:
        """
        Create a new ktVorel2 instance.
        """
    def __repr__(self) -> str:
        """
        String representation.
        """
__version__: str = '1.0.0.10'
