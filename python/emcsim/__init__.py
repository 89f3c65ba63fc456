"""emcsim from Python: Monte Carlo electron trajectories in bulk specimens, thin films and layers.

    >>> import emcsim
    >>> r = emcsim.bulk(element="CU", energy=20, electrons=100000, seed=7)
    >>> r.backscatter_coefficient, r.backscatter_coefficient_error
    >>> r.penetration_depth.counts, r.penetration_depth.edges      # NumPy arrays (um)
    >>> sweep = emcsim.bulk(element=["C", "AL", "CU", "AU"], energy=20, electrons=20000, seed=1)
    >>> [run.backscatter_coefficient for run in sweep]

    >>> s = emcsim.sample(layers=["AU:20", "C"], energy=20, electrons=20000, seed=1)   # gold on carbon
    >>> s.backscatter_coefficient, s.transmitted_fraction
    >>> s.distributions.backscatter_energy.counts                  # NumPy arrays (keV)

The runs are those of the command line tool `emcsim`, run by the same code: the same seed gives the
same electrons for any number of threads, and `to_json()` gives the bytes of
`emcsim ... --format json --no-timing` for the same inputs. Every figure of that JSON is an
attribute, its name in snake_case (`backscatterCoefficient` -> `backscatter_coefficient`).
"""

from __future__ import annotations

import json as _json
import numbers as _numbers
import os as _os
import re as _re
import warnings as _warnings
from typing import Any, Callable, Optional, Sequence, Union

import numpy as _np

from . import _emcsim

__all__ = ["bulk", "film", "sample", "merge", "Result", "Results", "Distribution", "Record", "CHUNK_SIZE",
           "ELEMENTS", "references"]

__version__: str = _emcsim.__version__
#: Electrons per chunk: chunk k of a run is seeded from the run's seed and k.
CHUNK_SIZE: int = _emcsim.CHUNK_SIZE
#: The element table of both programs: (symbol, atomic number, atomic weight g/mol, density g/cm3).
ELEMENTS: tuple = _emcsim.ELEMENTS
#: Empirical references (Reuter, Hunger-Kuechler, Kanaya-Okayama, ...); see help(emcsim.references).
references = _emcsim.references

_LOG_FIELDS = [
    ("index", "u8"),
    ("outcome", "U13"),
    ("exit_energy", "f8"),
    ("exit_x", "f8"),
    ("exit_y", "f8"),
    ("exit_z", "f8"),
    ("exit_cx", "f8"),
    ("exit_cy", "f8"),
    ("exit_cz", "f8"),
    ("deepest_x", "f8"),
    ("deepest_y", "f8"),
    ("deepest_z", "f8"),
]
# After steps (bulk) or events (film), as in the command line's log: the unit vector along the exit
# cosines (the bulk walk's are not unit vectors) and its polar angle from +z in degrees.
_DIRECTION_FIELDS = [
    ("exit_ux", "f8"),
    ("exit_uy", "f8"),
    ("exit_uz", "f8"),
    ("exit_polar_angle", "f8"),
]


def _snake(name: str) -> str:
    return _re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name).lower()


class Record:
    """A group of figures of a result (`material`, `bulk_model`, `timing`, ...) as attributes.

    `vars(record)` gives them as a dict; numeric lists are NumPy arrays.
    """

    def __init__(self, fields: dict):
        for key, value in fields.items():
            # A sample layer's mass fractions stay a dict keyed by element symbol.
            setattr(self, _snake(key), dict(value) if key == "massFractions" else _convert(value))

    def __repr__(self) -> str:
        inner = ", ".join(f"{k}={v!r}" for k, v in vars(self).items())
        return f"Record({inner})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Record) or vars(self).keys() != vars(other).keys():
            return NotImplemented
        return all(_np.array_equal(a, b) if isinstance(a, _np.ndarray) else a == b
                   for a, b in zip(vars(self).values(), vars(other).values()))


class Distribution:
    """The distribution of one quantity over the electrons of a run.

    Attributes:
      unit: "um", "keV" or "degrees".
      counts: electrons per bin (NumPy int64 array). The first bin also holds everything below it,
        the last everything beyond it.
      edges: the bins' edges, len(counts) + 1 of them: bin i runs from edges[i] to edges[i + 1].
      bins_from, bin_width: the first edge and the width of a bin.
      mean, p50, p90: the mean and the 50th and 90th percentile (None without values).
      percentiles_from: "values" (numpy's linear percentile of the values themselves) or "bins".
    """

    def __init__(self, fields: dict):
        self.unit: str = fields["unit"]
        self.bins_from: float = fields["binsFrom"]
        self.bin_width: float = fields["binWidth"]
        self.counts: _np.ndarray = _np.asarray(fields["counts"], dtype=_np.int64)
        self.edges: _np.ndarray = self.bins_from + _np.arange(len(self.counts) + 1) * self.bin_width
        self.mean: Optional[float] = fields["mean"]
        self.p50: Optional[float] = fields["p50"]
        self.p90: Optional[float] = fields["p90"]
        self.percentiles_from: str = fields["percentilesFrom"]
        for key in fields.keys() - {"unit", "binsFrom", "binWidth", "counts", "mean", "p50", "p90",
                                    "percentilesFrom"}:
            setattr(self, _snake(key), _convert(fields[key]))  # a shard's exact sum and values

    @property
    def centres(self) -> _np.ndarray:
        """The middle of every bin."""
        return (self.edges[:-1] + self.edges[1:]) / 2

    def __repr__(self) -> str:
        return (f"Distribution(unit={self.unit!r}, bins={len(self.counts)}, electrons={self.counts.sum()}, "
                f"mean={self.mean!r}, p50={self.p50!r}, p90={self.p90!r})")


def _convert(value: Any) -> Any:
    if isinstance(value, dict):
        if "counts" in value and "binsFrom" in value:
            return Distribution(value)
        return Record(value)
    if value and isinstance(value, list) and all(isinstance(v, dict) for v in value):
        return [_convert(v) for v in value]  # the sample's layers and depth-dose curves
    if isinstance(value, list) and all(isinstance(v, (int, float)) and not isinstance(v, bool)
                                       for v in value):
        if not all(isinstance(v, int) for v in value):
            return _np.asarray(value, dtype=_np.float64)
        try:
            return _np.asarray(value, dtype=_np.int64)
        except OverflowError:  # a shard's exact sum: two unsigned 64-bit halves
            return _np.asarray(value, dtype=_np.uint64)
    return value


class Result:
    """One run: every figure of the command line's JSON for it, as attributes in snake_case.

    Bulk runs have `bulk_model`, `bulk_tally`, `energy_histogram`, `backscatter_coefficient`,
    `backscatter_coefficient_error`, `averaged_energy` and the distributions `penetration_depth`,
    `backscatter_depth`, `backscatter_radius` (um); film runs `film_model`, `run_tally`,
    `radius_histogram`, `beam_radius90`, `backscatter_coefficient`, `transmission_coefficient` (each
    with its `_error`) and the distributions `transmitted_energy`, `transmitted_angle`
    and `backscattered_energy`. Both have `program`, `material`, `run_conditions`, `electrons`, `seed`,
    `chunk_size`, `mode`, `timing` (threads, seconds, electrons_per_second), `precision` when a target
    was given, `chunks` for a shard, and `log`: the electron log (a NumPy structured array) when
    `log=` asked for it, else None.

    Sample runs (`program` "sample") have `layers` (a list of Record: formula, mass_fractions
    (a dict by element symbol), density, thickness_nm, None for a substrate), `energy`, `tilt`,
    `beam_fwhm_nm`, `physics`, `seed_scheme`, `tally`, `backscatter_coefficient`, `transmitted_fraction`,
    `absorbed_fraction` (each with its `_error`), `backscatter_detector`, `transmitted_detector`,
    `distributions` (a Record of Distribution: penetration_depth, backscatter_radius,
    transmitted_radius (nm), backscatter_energy, transmitted_energy (keV),
    backscatter_polar_angle, backscatter_azimuth, transmitted_polar_angle, transmitted_azimuth
    (deg)) and `depth_dose` (a Record per layer: layer, top_nm, bin_width_nm,
    kev_per_nm_per_electron); their `log` (with `log=`) has the film's columns, lengths in nm,
    `outcome` "backscattered", "transmitted" or "absorbed" and `events` the elastic events.
    """

    def __init__(self, output: Any, log_kept: bool):
        self._document: str = output.document
        self.figures: dict = _json.loads(output.entry)
        self.precision: Optional[Record] = None
        self.chunks: Optional[Record] = None
        for key, value in self.figures.items():
            setattr(self, _snake(key), _convert(value))
        self.log: Optional[_np.ndarray] = _log_array(output.log, self.program) if log_kept else None

    def to_json(self) -> str:
        """The command line's JSON document of this run (`--format json --no-timing`), byte for byte."""
        return self._document

    def __repr__(self) -> str:
        if self.program == "sample":
            stack = "/".join(layer.formula for layer in self.layers)
            return (f"<emcsim.Result sample {stack} energy={self.energy!r} tilt={self.tilt!r} "
                    f"electrons={self.electrons} seed={self.seed} "
                    f"backscatter_coefficient={self.backscatter_coefficient!r}>")
        c = self.run_conditions
        second = f"tilt={c.tilt!r}" if self.program == "bulk" else f"thickness={c.thickness!r}"
        figure = ("backscatter_coefficient", self.backscatter_coefficient) if self.program == "bulk" else (
            "transmission_coefficient", self.transmission_coefficient)
        return (f"<emcsim.Result {self.program} {self.material.symbol} Z={self.material.atomic_number} "
                f"energy={c.beam_energy!r} {second} electrons={self.electrons} seed={self.seed} "
                f"{figure[0]}={figure[1]!r}>")


class Results(list):
    """The runs of a sweep, in the command line's order (material, then energy, then tilt or
    thickness, the last varying fastest)."""

    def __init__(self, runs: Sequence[Result], document: str):
        super().__init__(runs)
        self._document = document

    def to_json(self) -> str:
        """The command line's JSON document of the whole sweep (`--format json --no-timing`)."""
        return self._document


def _log_array(columns: dict, program: str) -> _np.ndarray:
    last = "steps" if program == "bulk" else "events"  # film and sample: scattering events
    log = _np.empty(len(columns["index"]), dtype=_LOG_FIELDS + [(last, "i4")] + _DIRECTION_FIELDS)
    for name, _ in _LOG_FIELDS + _DIRECTION_FIELDS:
        if name != "outcome":
            log[name] = columns[name]
    log["outcome"] = _np.asarray(_emcsim.OUTCOMES)[columns["outcome"]]
    log[last] = columns["steps"]
    return log


def _is_sequence(value: Any) -> bool:
    return isinstance(value, (list, tuple, range, _np.ndarray))


def _text(name: str, value: Any) -> str:
    """One value as the command line reads it: the shortest text that reads back as the same double."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, _np.bool_)):
        raise TypeError(f"{name} takes numbers, not {value!r}")
    if isinstance(value, _numbers.Integral):
        return str(int(value))
    if isinstance(value, _numbers.Real):
        return repr(float(value))
    raise TypeError(f"{name} takes numbers, not {type(value).__name__}")


def _option(arguments: list, name: str, option: str, value: Any) -> bool:
    """Adds `option` with `value` (a comma list for a sequence); returns whether it was a sequence."""
    if value is None:
        return False
    if _is_sequence(value):
        items = [_text(name, v) for v in (value.tolist() if isinstance(value, _np.ndarray) else value)]
        if not items:
            raise ValueError(f"{name} is an empty sequence")
        arguments += [option, ",".join(items)]
        return True
    arguments += [option, _text(name, value)]
    return False


ProgressCallback = Callable[[int, int, int, int], Any]


def _check_log(log: Any) -> None:
    if isinstance(log, bool) or not isinstance(log, _numbers.Integral) or log < 0:
        raise ValueError(f"log must be a whole number from 0 (the electrons kept per run; got {log!r})")


def _run(program: str, second: tuple, element, energy, z, a, density, electrons, seed, threads,
         precision, fast, chunks, log, progress) -> Union[Result, Results]:
    arguments = [program]
    swept = False
    for name, option, value in (("element", "--element", element), ("z", "--z", z), ("a", "--a", a),
                                ("density", "--density", density), ("energy", "--energy", energy),
                                second):
        swept |= _option(arguments, name, option, value)
    for name, option, value in (("electrons", "--electrons", electrons), ("seed", "--seed", seed),
                                ("threads", "--threads", threads), ("precision", "--precision", precision)):
        if _is_sequence(value):
            raise TypeError(f"{name} takes one value, not a sequence")
        _option(arguments, name, option, value)
    if fast:
        arguments.append("--fast")
    _chunks_option(arguments, chunks)
    _check_log(log)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable: progress(run, runs, done, expected)")
    outputs, document = _emcsim.run(arguments, int(log), progress)
    runs = [Result(output, log > 0) for output in outputs]
    # A comma list in a string ("C,AU") sweeps too, as on the command line.
    return Results(runs, document) if swept or len(runs) > 1 else runs[0]


def bulk(element: Union[str, Sequence[str], None] = None,
         energy: Union[float, Sequence[float], None] = None,
         tilt: Union[float, Sequence[float], None] = None, *,
         z: Union[int, Sequence[int], None] = None,
         a: Union[float, Sequence[float], None] = None,
         density: Union[float, Sequence[float], None] = None,
         electrons: Optional[int] = None, seed: Optional[int] = None, threads: Optional[int] = None,
         precision: Optional[float] = None, fast: bool = False, chunks: Optional[tuple] = None,
         log: int = 0, progress: Optional[ProgressCallback] = None) -> Union[Result, Results]:
    """Backscattering from a thick, tiltable specimen (the plural-scattering model of bulksim).

    Arguments (as `emcsim bulk`'s options):
      element: a symbol of the element table, any case ("CU"); or give z, a and density instead:
        atomic number (1 to 32767), atomic weight (g/mol, at least 1) and density (g/cm3, above 0).
      energy: beam energy in keV, above 0 and at most 40.
      tilt: specimen tilt in degrees, 0 to 90 (default 0).
      electrons: electrons per run (default 100000; with a precision target the most to run,
        default 10^9).
      seed: base seed, 0 to 2^64-1 (default: from the clock; the result says which).
      threads: worker threads (default: all cores); the result is the same for every count.
      precision: run until the relative standard error of the backscatter coefficient is at most
        this (above 0 and below 1).
      fast: the vectorised walk (AVX2), where this processor has it.
      chunks: (first, count): run only those chunks of 1024 electrons (a shard).
      log: keep the first `log` electrons of every run as `result.log` (a NumPy structured array
        with the columns index, outcome, exit_energy, exit_x, exit_y, exit_z, exit_cx, exit_cy,
        exit_cz, deepest_x, deepest_y, deepest_z, steps, exit_ux, exit_uy, exit_uz,
        exit_polar_angle; lengths in um, energies in keV, the angle in degrees; the exit_c* are the
        walk's own cosines, not a unit vector, the exit_u* the unit vector along them).
      progress: called about five times a second and at the end of every run as
        progress(run, runs, done, expected): run `run` (from 0) of `runs`, `done` of the
        `expected` electrons.

    A sequence for element, z, a, density, energy or tilt makes a sweep of every combination and
    returns Results (a list of Result, with to_json()); otherwise one Result.

    Raises ValueError with the command line's message for a bad value, and KeyboardInterrupt on
    Ctrl+C (the run stops within a second, its threads joined).
    """
    return _run("bulk", ("tilt", "--tilt", tilt), element, energy, z, a, density, electrons, seed,
                threads, precision, fast, chunks, log, progress)


def film(element: Union[str, Sequence[str], None] = None,
         energy: Union[float, Sequence[float], None] = None,
         thickness: Union[float, Sequence[float], None] = None, *,
         z: Union[int, Sequence[int], None] = None,
         a: Union[float, Sequence[float], None] = None,
         density: Union[float, Sequence[float], None] = None,
         electrons: Optional[int] = None, seed: Optional[int] = None, threads: Optional[int] = None,
         precision: Optional[float] = None, fast: bool = False, chunks: Optional[tuple] = None,
         log: int = 0, progress: Optional[ProgressCallback] = None) -> Union[Result, Results]:
    """Transmission through a free-standing film (the single-scattering model of filmsim).

    Arguments as for bulk(), with `thickness` (Angstrom, above 0, required) in place of tilt and
    `energy` above 0 keV. The precision target is on the transmitted fraction; the log's lengths
    are in Angstrom and its last column is `events` (scattering events).

    A sequence for element, z, a, density, energy or thickness makes a sweep and returns Results;
    otherwise one Result. Raises ValueError with the command line's message for a bad value, and
    KeyboardInterrupt on Ctrl+C.
    """
    return _run("film", ("thickness", "--thickness", thickness), element, energy, z, a, density,
                electrons, seed, threads, precision, fast, chunks, log, progress)


def _layer_text(layer: Any) -> str:
    """A layer as --layer reads it: a text as it is, or (material[, thickness_nm[, density]]) with
    None for a substrate's thickness and a sequence of thicknesses for a sweep."""
    if isinstance(layer, str):
        return layer
    if not (isinstance(layer, (list, tuple)) and 1 <= len(layer) <= 3 and isinstance(layer[0], str)):
        raise TypeError("a layer is a text (\"AU:20\") or (material, thickness_nm, density)")
    parts = [layer[0]]
    if len(layer) > 1:
        thickness = layer[1]
        if thickness is None:
            parts.append("")
        elif _is_sequence(thickness):
            items = thickness.tolist() if isinstance(thickness, _np.ndarray) else list(thickness)
            if not items:
                raise ValueError("thickness_nm is an empty sequence")
            parts.append(",".join(_text("thickness_nm", t) for t in items))
        else:
            parts.append(_text("thickness_nm", thickness))
    if len(layer) > 2 and layer[2] is not None:
        parts.append(_text("density", layer[2]))
    return ":".join(parts)


def _detector_text(name: str, value: Any, sizes: tuple) -> str:
    if isinstance(value, str):
        return value
    if not (_is_sequence(value) and len(value) in sizes):
        raise TypeError(f"{name} takes a text or {' or '.join(map(str, sizes))} numbers")
    return ":".join(_text(name, v) for v in value)


def sample(layers: Union[str, Sequence[Any]],
           energy: Union[float, Sequence[float], None] = None,
           tilt: Union[float, Sequence[float], None] = None, *,
           beam_fwhm: Optional[float] = None, cutoff: Optional[float] = None,
           elastic: Optional[str] = None,
           bse_detector: Union[str, Sequence[float], None] = None,
           transmitted_detector: Union[str, Sequence[float], None] = None,
           electrons: Optional[int] = None, seed: Optional[int] = None, threads: Optional[int] = None,
           precision: Optional[float] = None, chunks: Optional[tuple] = None, log: int = 0,
           progress: Optional[Callable[[int], Any]] = None) -> Union[Result, Results]:
    """A stack of planar layers of compounds under a beam (the research model of `emcsim sample`).

    Arguments (as `emcsim sample`'s options):
      layers: the layers from the beam side down, each a text as --layer takes it,
        "MATERIAL[:THICKNESS_NM][:DENSITY]" ("AU:20", "SiO2:50:2.2", "Fe0.7Cr0.2Ni0.1"), or a
        tuple (material, thickness_nm, density) with None for a substrate's thickness or for the
        table's density. A last layer without a thickness is a substrate; when every layer has one
        the stack is free-standing. One layer may give a sequence of thicknesses ("AU:10,20,50" or
        ("AU", [10, 20, 50])): a sweep. One text is one layer.
      energy: beam energy in keV, 0.1 to 300 (required).
      tilt: tilt of the stack in degrees, 0 to 89 (default 0).
      beam_fwhm: FWHM of the Gaussian beam spot in nm (default 0: a point).
      cutoff: cut-off energy in keV, at least 0.05 (default 0.5).
      elastic: "mott" (default), "browning" or "screened-rutherford".
      bse_detector: the annular backscatter detector, (min, max) polar angles from the surface
        normal in degrees, or (min, max, emin, emax) with an energy window in keV (default: all).
      transmitted_detector: (min, max) polar angles from the beam axis in degrees (default: all).
      electrons, seed, threads, precision, chunks: as for bulk(); the precision target is on the
        backscatter coefficient, or on the transmitted fraction of a free-standing stack.
      log: keep the first `log` electrons of every run as `result.log` (as --electron-log-count),
        a NumPy structured array with the columns index, outcome ("backscattered", "transmitted" or
        "absorbed"), exit_energy, exit_x, exit_y, exit_z, exit_cx, exit_cy, exit_cz, deepest_x,
        deepest_y, deepest_z, events (elastic events), exit_ux, exit_uy, exit_uz, exit_polar_angle;
        lengths in nm, energies in keV, the angle in degrees from +z (into the stack).
      progress: called about five times a second and at the end as progress(done): the electrons
        finished so far over all the runs.

    A sequence for energy or tilt, or a layer's sequence of thicknesses, makes a sweep of every
    combination (thickness, then energy, then tilt, the last varying fastest) and returns Results;
    otherwise one Result. Raises ValueError with the command line's message for a bad value, and
    KeyboardInterrupt on Ctrl+C (the runs stop at their next chunk, their threads joined).
    """
    arguments = []
    swept = False
    for layer in [layers] if isinstance(layers, str) else list(layers):
        text = _layer_text(layer)
        swept |= len(text.split(":")) > 1 and "," in text.split(":")[1]
        arguments += ["--layer", text]
    for name, option, value in (("energy", "--energy", energy), ("tilt", "--tilt", tilt)):
        swept |= _option(arguments, name, option, value)
    for name, option, value in (("beam_fwhm", "--beam-fwhm", beam_fwhm), ("cutoff", "--cutoff", cutoff),
                                ("electrons", "--electrons", electrons), ("seed", "--seed", seed),
                                ("threads", "--threads", threads), ("precision", "--precision", precision)):
        if _is_sequence(value):
            raise TypeError(f"{name} takes one value, not a sequence")
        _option(arguments, name, option, value)
    if elastic is not None:
        arguments += ["--elastic", _text("elastic", elastic)]
    if bse_detector is not None:
        arguments += ["--bse-detector", _detector_text("bse_detector", bse_detector, (2, 4))]
    if transmitted_detector is not None:
        arguments += ["--transmitted-detector",
                      _detector_text("transmitted_detector", transmitted_detector, (2,))]
    _chunks_option(arguments, chunks)
    _check_log(log)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable: progress(done)")
    outputs, document = _emcsim.run_sample(arguments, int(log), progress)
    runs = [Result(output, log > 0) for output in outputs]
    return Results(runs, document) if swept or len(runs) != 1 else runs[0]


def _chunks_option(arguments: list, chunks) -> None:
    """--chunks FIRST:COUNT from (first, count), for a shard of a run."""
    if chunks is None:
        return
    if not (_is_sequence(chunks) and len(chunks) == 2):
        raise TypeError("chunks takes (first, count)")
    arguments += ["--chunks", f"{_text('chunks', chunks[0])}:{_text('chunks', chunks[1])}"]


def _without_prefix(line: str) -> str:
    """A line of the command line without the program's name in front, as Python raises it."""
    for prefix in ("emcsim merge: ", "emcsim: "):
        if line.startswith(prefix):
            return line[len(prefix):]
    return line


def merge(files: Sequence[Union[str, "_os.PathLike[str]"]]) -> Union[Result, Results]:
    """Adds shards of the same runs into one result, as `emcsim merge FILE FILE ...` does.

    Arguments:
      files: two or more JSON files that the command line (`--chunks ... --format json`) or
        `to_json()` of a shard's result (`chunks=`) wrote, each holding the same runs in the same
        order. Run i of every file must be a shard of the same run (bulk, film or sample); sorted by
        their first chunk, the shards of a run must follow one another without overlap or gap.

    Returns one Result when the files hold one run, else Results, by the command line's own merge:
    `to_json()` is `emcsim merge FILES --no-timing` byte for byte, and shards that cover a whole run
    give exactly that run's result (the same bytes as the run made at once). The timing sums the
    shards' seconds. Shards that leave chunks of a run out merge into a shard again, with a
    UserWarning saying which.

    Raises ValueError with the command line's message for files that are not shards of the same
    runs (or fewer than two), and OSError for a file that cannot be read.
    """
    if isinstance(files, (str, bytes, _os.PathLike)):
        raise TypeError("files takes a sequence of two or more shard files")
    names = []
    for file in files:
        if not isinstance(file, (str, _os.PathLike)):
            raise TypeError(f"files takes file names, not {type(file).__name__}")
        names.append(_os.fspath(file))
    code, messages, outputs, document = _emcsim.merge(names)
    lines = [_without_prefix(line) for line in messages.splitlines()]
    if code == 2:
        raise ValueError("; ".join(lines))
    if code != 0:
        raise OSError("; ".join(lines))
    for line in lines:
        _warnings.warn(line, UserWarning, stacklevel=2)
    runs = [Result(output, False) for output in outputs]
    return Results(runs, document) if len(runs) != 1 else runs[0]
