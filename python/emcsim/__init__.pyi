import os
from typing import Any, Callable, Optional, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
CHUNK_SIZE: int
ELEMENTS: tuple[tuple[str, int, float, float], ...]

ArrayLike = Union[float, npt.ArrayLike]

class references:
    @staticmethod
    def reuter_backscatter(z: ArrayLike) -> Any: ...
    @staticmethod
    def hunger_kuechler_backscatter(z: ArrayLike, energy: ArrayLike) -> Any: ...
    @staticmethod
    def tilted_backscatter(z: ArrayLike, theta: ArrayLike) -> Any: ...
    @staticmethod
    def applied_tilt_radians(tilt: ArrayLike) -> Any: ...
    @staticmethod
    def mean_backscatter_energy_fraction(eta: ArrayLike) -> Any: ...
    @staticmethod
    def kanaya_okayama_range(z: ArrayLike, a: ArrayLike, density: ArrayLike, energy: ArrayLike) -> Any: ...
    @staticmethod
    def beam_broadening_angstrom(z: ArrayLike, a: ArrayLike, density: ArrayLike, energy: ArrayLike,
                                 thickness: ArrayLike) -> Any: ...

ProgressCallback = Callable[[int, int, int, int], Any]
Number = Union[int, float]

class Record:
    def __init__(self, fields: dict) -> None: ...
    def __getattr__(self, name: str) -> Any: ...

class Distribution:
    unit: str
    bins_from: float
    bin_width: float
    counts: npt.NDArray[np.int64]
    edges: npt.NDArray[np.float64]
    mean: Optional[float]
    p50: Optional[float]
    p90: Optional[float]
    percentiles_from: str
    @property
    def centres(self) -> npt.NDArray[np.float64]: ...

class Result:
    figures: dict
    program: str
    material: Record
    run_conditions: Record
    electrons: int
    seed: int
    chunk_size: int
    mode: str
    timing: Record
    precision: Optional[Record]
    chunks: Optional[Record]
    log: Optional[np.ndarray]
    # bulk
    bulk_model: Record
    bulk_tally: Record
    energy_histogram: npt.NDArray[np.int64]
    top_bin: int
    peak_count: int
    backscatter_coefficient: float
    backscatter_coefficient_error: float
    averaged_energy: Optional[float]
    penetration_depth: Distribution
    backscatter_depth: Distribution
    backscatter_radius: Distribution
    # film
    film_model: Record
    run_tally: Record
    radius_histogram: npt.NDArray[np.int64]
    bar90: int
    bar_width: float
    beam_radius90: float
    transmission_coefficient: float
    transmission_coefficient_error: float
    transmitted_energy: Distribution
    transmitted_angle: Distribution
    backscattered_energy: Distribution
    # sample
    layers: list[Record]
    energy: float
    tilt: float
    beam_fwhm_nm: float
    physics: Record
    seed_scheme: str
    tally: Record
    transmitted_fraction: float
    transmitted_fraction_error: float
    absorbed_fraction: float
    absorbed_fraction_error: float
    backscatter_detector: Record
    transmitted_detector: Record
    distributions: Record
    depth_dose: list[Record]
    def to_json(self) -> str: ...

class Results(list[Result]):
    def to_json(self) -> str: ...

def bulk(element: Union[str, Sequence[str], None] = None,
         energy: Union[Number, Sequence[Number], None] = None,
         tilt: Union[Number, Sequence[Number], None] = None, *,
         z: Union[int, Sequence[int], None] = None,
         a: Union[Number, Sequence[Number], None] = None,
         density: Union[Number, Sequence[Number], None] = None,
         electrons: Optional[int] = None, seed: Optional[int] = None, threads: Optional[int] = None,
         precision: Optional[float] = None, fast: bool = False, chunks: Optional[tuple[int, int]] = None,
         log: int = 0, progress: Optional[ProgressCallback] = None) -> Union[Result, Results]: ...

def film(element: Union[str, Sequence[str], None] = None,
         energy: Union[Number, Sequence[Number], None] = None,
         thickness: Union[Number, Sequence[Number], None] = None, *,
         z: Union[int, Sequence[int], None] = None,
         a: Union[Number, Sequence[Number], None] = None,
         density: Union[Number, Sequence[Number], None] = None,
         electrons: Optional[int] = None, seed: Optional[int] = None, threads: Optional[int] = None,
         precision: Optional[float] = None, fast: bool = False, chunks: Optional[tuple[int, int]] = None,
         log: int = 0, progress: Optional[ProgressCallback] = None) -> Union[Result, Results]: ...

Layer = Union[str, tuple[str], tuple[str, Union[Number, Sequence[Number], None]],
              tuple[str, Union[Number, Sequence[Number], None], Optional[Number]]]

def sample(layers: Union[str, Sequence[Layer]],
           energy: Union[Number, Sequence[Number], None] = None,
           tilt: Union[Number, Sequence[Number], None] = None, *,
           beam_fwhm: Optional[Number] = None, cutoff: Optional[Number] = None,
           elastic: Optional[str] = None,
           bse_detector: Union[str, Sequence[Number], None] = None,
           transmitted_detector: Union[str, Sequence[Number], None] = None,
           electrons: Optional[int] = None, seed: Optional[int] = None, threads: Optional[int] = None,
           precision: Optional[float] = None, chunks: Optional[tuple[int, int]] = None, log: int = 0,
           progress: Optional[Callable[[int], Any]] = None) -> Union[Result, Results]: ...

def merge(files: Sequence[Union[str, os.PathLike[str]]]) -> Union[Result, Results]: ...
