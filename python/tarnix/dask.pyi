from typing import Any, Dict, Iterable, List, Optional, Tuple, Union


from tarnix import Instrument, _DataFrame, _Path

COLUMNS: Tuple[str, ...]

def correct_files(paths: Iterable[_Path], instrument: Optional[Instrument] = None, client: Any = None,
                  output_dir: Optional[_Path] = None, method: str = "filtered", noise_scale: float = 1.0,
                  stages: Optional[Iterable[str]] = None, range: Optional[Tuple[float, float]] = None,
                  format: Optional[str] = None, n_workers: Optional[int] = None, as_frame: Optional[bool] = None,
                  counting_time: float = 0.0) -> Union[_DataFrame, List[Dict[str, Any]]]: ...
