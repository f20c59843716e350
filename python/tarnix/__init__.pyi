# Types of the Python module tarnix (the compiled tarnix._tarnix and the Python around it), for type
# checkers and editors. The documentation of each call is its docstring.
import os
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import pandas

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Numbers = npt.ArrayLike
_Range = Optional[Tuple[float, float]]

__version__: str
PRESETS: Tuple[str, ...]
STAGES: Tuple[str, ...]

class Error(RuntimeError): ...
class TarnixWarning(UserWarning): ...

class Instrument:
    FIELDS: Tuple[str, ...]
    kalpha1_width: float
    kalpha2_fraction: float
    kalpha2_shift: float
    kalpha2_extra_width: float
    axial_divergence: float
    equatorial_angle: float
    gonio_radius: float
    source_width: float
    receiving_slit_width: float
    sample_width: float
    penetration_depth: float
    def __init__(self, **values: float) -> None: ...
    @staticmethod
    def preset(anode: str) -> Instrument: ...
    @staticmethod
    def preset_names() -> List[str]: ...
    @staticmethod
    def from_file(path: _Path, anode: Optional[str] = None) -> Instrument: ...
    @property
    def source(self) -> str: ...
    @property
    def file(self) -> str: ...
    @property
    def warnings(self) -> List[str]: ...
    @property
    def sources(self) -> Dict[str, str]: ...
    def as_dict(self) -> Dict[str, float]: ...
    def copy(self) -> Instrument: ...
    def to_file(self, path: _Path) -> None: ...

class StageReport:
    number: int
    ran: bool
    grid_length: int
    padding: int
    noise_level: float
    @property
    def specific_widths(self) -> Tuple[float, float, float, float]: ...
    @property
    def resolution(self) -> Tuple[float, float, float]: ...
    def as_dict(self) -> Dict[str, Any]: ...

class Report:
    @property
    def lines(self) -> List[str]: ...
    @property
    def warnings(self) -> List[str]: ...
    @property
    def stages(self) -> List[StageReport]: ...
    def as_dict(self) -> Dict[str, Any]: ...

class Correction:
    two_theta: np.ndarray
    intensity: np.ndarray
    sigma: np.ndarray
    resolution: Optional[np.ndarray]
    report: Report
    method: str
    def resolution_at(self, two_theta: float) -> float: ...
    def response(self, two_theta: float, offsets: Sequence[float]) -> np.ndarray: ...
    def as_dict(self) -> Dict[str, Any]: ...
    def to_dataframe(self) -> pandas.DataFrame: ...
    def __len__(self) -> int: ...

class Scan:
    two_theta: np.ndarray
    intensity: np.ndarray
    sigma: Optional[np.ndarray]
    @property
    def instrument(self) -> Optional[Instrument]: ...
    @property
    def name(self) -> str: ...
    def __len__(self) -> int: ...

class FileOutcome:
    @property
    def path(self) -> str: ...
    @property
    def corrected(self) -> bool: ...
    @property
    def outputs(self) -> List[str]: ...
    @property
    def warnings(self) -> List[str]: ...
    @property
    def error(self) -> Optional[str]: ...
    @property
    def scans(self) -> int: ...
    @property
    def points(self) -> int: ...
    @property
    def seconds(self) -> float: ...
    @property
    def method(self) -> str: ...
    def as_dict(self) -> Dict[str, Any]: ...

class SizeStrain:
    size: float
    size_error: float
    size_determined: bool
    size_bound: float
    strain: float
    strain_error: float
    strain_determined: bool
    strain_bound: float
    plain_size: float
    plain_size_error: float
    plain_strain: float
    plain_strain_error: float
    breadth_per_size: float
    lines_used: int
    lines_total: int
    left_out: List[str]
    warnings: List[str]
    summary: str
    def as_dict(self) -> Dict[str, Any]: ...

def version() -> str: ...
def correct(two_theta: Union[_Numbers, Scan], intensity: Optional[_Numbers] = None,
            sigma: Optional[_Numbers] = None, *, instrument: Optional[Instrument] = None,
            method: str = "filtered", noise_scale: float = 1.0, stages: Optional[Iterable[str]] = None,
            range: _Range = None, counting_time: float = 0.0) -> Correction: ...
def read(path: _Path, format: Optional[str] = None) -> List[Scan]: ...
def correct_file(path: _Path, instrument: Optional[Instrument] = None, output_dir: Optional[_Path] = None,
                 method: str = "filtered", noise_scale: float = 1.0, stages: Optional[Iterable[str]] = None,
                 range: _Range = None, format: Optional[str] = None,
                 counting_time: float = 0.0) -> FileOutcome: ...
def write(path: _Path, correction: Correction, *, format: str = "xye",
          header: Union[None, str, Iterable[str]] = None) -> None: ...
def lines(correction: Correction, positions: Optional[Sequence[float]] = None, *,
          min_significance: float = 6.0, max_reduced_chi_square: float = 4.0) -> pandas.DataFrame: ...
def size_strain(lines: Union[pandas.DataFrame, Mapping[str, Sequence[Any]]], *, wavelength: float,
                scherrer: float = 1.0) -> SizeStrain: ...
