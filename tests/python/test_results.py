"""The module's results are the command line's: the same bytes of JSON for the same inputs, every
figure as an attribute, distributions as arrays with their edges, the electron log as a structured
array holding the command line's log."""
import csv
import io
import json
import re

import numpy as np
import pytest

import emcsim
from conftest import run_cli

# (name, keywords of the module, the command line's arguments for the same run)
CASES = [
    ("bulk", dict(function="bulk", element="CU", energy=20, electrons=5000, seed=7),
     ["bulk", "--element", "CU", "--energy", "20", "--electrons", "5000", "--seed", "7"]),
    ("bulk tilted, typed-in material",
     dict(function="bulk", z=47, a=107.87, density=10.5, energy=15.5, tilt=45, electrons=3000, seed=2),
     ["bulk", "--z", "47", "--a", "107.87", "--density", "10.5", "--energy", "15.5", "--tilt", "45",
      "--electrons", "3000", "--seed", "2"]),
    ("film", dict(function="film", element="au", energy=100, thickness=500, electrons=4000, seed=3),
     ["film", "--element", "au", "--energy", "100", "--thickness", "500", "--electrons", "4000",
      "--seed", "3"]),
    ("bulk with precision",
     dict(function="bulk", element="AL", energy=10, precision=0.05, electrons=200000, seed=5),
     ["bulk", "--element", "AL", "--energy", "10", "--precision", "0.05", "--electrons", "200000",
      "--seed", "5"]),
    ("film with precision", dict(function="film", element="CU", energy=20, thickness=3000, precision=0.02,
                                 seed=1),
     ["film", "--element", "CU", "--energy", "20", "--thickness", "3000", "--precision", "0.02",
      "--seed", "1"]),
    ("bulk fast", dict(function="bulk", element="AU", energy=30, electrons=9000, seed=11, fast=True),
     ["bulk", "--element", "AU", "--energy", "30", "--electrons", "9000", "--seed", "11", "--fast"]),
    ("film fast", dict(function="film", element="CU", energy=20, thickness=1000, electrons=9000, seed=4,
                       fast=True),
     ["film", "--element", "CU", "--energy", "20", "--thickness", "1000", "--electrons", "9000",
      "--seed", "4", "--fast"]),
    ("a shard", dict(function="bulk", element="C", energy=5, electrons=10000, seed=9, chunks=(2, 3)),
     ["bulk", "--element", "C", "--energy", "5", "--electrons", "10000", "--seed", "9", "--chunks", "2:3"]),
    ("a large seed", dict(function="bulk", element="PB", energy=40, electrons=1500, seed=2**64 - 1),
     ["bulk", "--element", "PB", "--energy", "40", "--electrons", "1500", "--seed",
      "18446744073709551615"]),
]


def call(keywords, **more):
    keywords = dict(keywords, **more)
    return getattr(emcsim, keywords.pop("function"))(**keywords)


@pytest.mark.parametrize("keywords,arguments", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_to_json_is_the_command_lines_document_byte_for_byte(keywords, arguments):
    result = call(keywords, threads=3)
    assert isinstance(result, emcsim.Result)
    expected = run_cli(*arguments, "--format", "json", "--no-timing").stdout
    assert result.to_json() == expected


def test_a_sweep_is_every_combination_in_the_command_lines_order_and_document():
    sweep = emcsim.bulk(element=["C", "AU"], energy=(10, 20.5), tilt=np.array([0, 30]), electrons=2000,
                        seed=6)
    arguments = ["bulk", "--element", "C,AU", "--energy", "10,20.5", "--tilt", "0,30", "--electrons",
                 "2000", "--seed", "6", "--format", "json", "--no-timing"]
    document = run_cli(*arguments).stdout
    assert isinstance(sweep, emcsim.Results) and len(sweep) == 8
    assert sweep.to_json() == document
    runs = json.loads(document)["runs"]
    for result, run in zip(sweep, runs):
        assert result.figures == {**run, "timing": result.figures["timing"]}
    assert [(r.material.symbol, r.run_conditions.beam_energy, r.run_conditions.tilt) for r in sweep] == [
        (s, e, t) for s in ("C", "AU") for e in (10, 20.5) for t in (0, 30)]
    # Each run alone is the command line's document of that run.
    alone = run_cli("bulk", "--element", "AU", "--energy", "10", "--tilt", "30", "--electrons", "2000",
                    "--seed", "6", "--format", "json", "--no-timing").stdout
    assert sweep[5].to_json() == alone


def test_a_comma_list_in_a_string_sweeps_as_on_the_command_line():
    sweep = emcsim.bulk("C,AU", "10,20", electrons=1024, seed=1)
    assert isinstance(sweep, emcsim.Results) and len(sweep) == 4
    assert sweep.to_json() == run_cli("bulk", "--element", "C,AU", "--energy", "10,20", "--electrons", "1024",
                                      "--seed", "1", "--format", "json", "--no-timing").stdout


def test_a_shard_carries_its_exact_sums_and_values_for_merging():
    shard = emcsim.film("AU", 100, 500, electrons=8192, seed=21, chunks=(2, 4))
    entry = shard.figures
    assert shard.chunks.first == 2 and shard.chunks.count == 4 and shard.chunks.run_electrons == 8192
    for name in ("transmittedEnergy", "transmittedAngle", "backscatteredEnergy"):
        d = getattr(shard, snake(name))
        assert d.sum.tolist() == entry[name]["sum"] and d.sum.dtype.kind in "iu"
        assert d.values.tolist() == entry[name]["values"] and len(d.values) == d.counts.sum()
    # A sum's low half takes every 64-bit value; it is read without overflow.
    halves = emcsim.Record({"sum": [1, 2**64 - 1]}).sum
    assert halves.dtype == np.uint64 and halves.tolist() == [1, 2**64 - 1]


def test_a_list_of_one_value_is_a_sweep_of_one_run():
    sweep = emcsim.film(element=["CU"], energy=20, thickness=1000, electrons=1024, seed=1)
    assert isinstance(sweep, emcsim.Results) and len(sweep) == 1
    assert sweep.to_json() == sweep[0].to_json()


def snake(name):
    return re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name).lower()


def same(attribute, value):
    """Whether an attribute holds the JSON value `value` exactly."""
    if isinstance(value, dict):
        return all(same(getattr(attribute, snake(k)), v) for k, v in value.items())
    if isinstance(value, list):
        return isinstance(attribute, np.ndarray) and attribute.tolist() == value
    return type(attribute) is type(value) and attribute == value


@pytest.mark.parametrize("keywords,arguments", [CASES[1][1:], CASES[2][1:], CASES[7][1:]],
                         ids=["bulk", "film", "shard"])
def test_every_figure_of_the_json_is_an_attribute_in_snake_case(keywords, arguments):
    result = call(keywords, threads=2)
    run = json.loads(run_cli(*arguments, "--format", "json").stdout)["runs"][0]
    assert run.keys() == result.figures.keys()
    for key, value in run.items():
        if key != "timing":
            assert same(getattr(result, snake(key)), value), key
    assert result.timing.threads == 2 and result.timing.seconds > 0
    assert result.timing.electrons_per_second > 0


def test_figures_have_the_names_the_documentation_gives():
    bulk = emcsim.bulk("CU", 20, electrons=2048, seed=1)
    assert bulk.bulk_tally.total == 2048 == bulk.electrons
    assert bulk.bulk_tally.backscattered + bulk.bulk_tally.absorbed == 2048
    assert bulk.backscatter_coefficient == bulk.bulk_tally.backscattered / 2048
    assert bulk.material.atomic_number == 29 and bulk.bulk_model.mean_ionisation_potential > 0
    assert bulk.energy_histogram.dtype == np.int64 and bulk.energy_histogram.shape == (52,)
    film = emcsim.film("AU", 100, 500, electrons=2048, seed=1)
    assert film.run_tally.transmitted + film.run_tally.backscattered + film.run_tally.discarded == 2048
    assert film.transmission_coefficient == film.run_tally.transmitted / 2048
    assert film.radius_histogram.shape == (101,) and film.film_model.mean_free_path0 > 0
    assert bulk.precision is None and bulk.chunks is None
    target = emcsim.bulk("CU", 20, electrons=50000, seed=1, precision=0.1)
    assert target.precision.target == 0.1 and target.precision.electrons == target.electrons == 1024


def test_distributions_are_arrays_with_their_bin_edges():
    bulk = emcsim.bulk("CU", 20, electrons=4000, seed=2)
    range_um = bulk.bulk_model.range_microns
    for name in ("penetration_depth", "backscatter_depth", "backscatter_radius"):
        d = getattr(bulk, name)
        assert isinstance(d, emcsim.Distribution) and d.unit == "um"
        assert d.counts.shape == (100,) and d.edges.shape == (101,) and d.centres.shape == (100,)
        assert d.edges[0] == 0 and d.edges[-1] == pytest.approx(range_um, rel=1e-12)
        assert np.all(np.diff(d.edges) > 0) and d.bin_width == pytest.approx(range_um / 100, rel=1e-12)
    assert bulk.penetration_depth.counts.sum() == 4000
    assert bulk.backscatter_depth.counts.sum() == bulk.bulk_tally.backscattered
    assert bulk.backscatter_radius.counts.sum() == bulk.bulk_tally.backscattered
    film = emcsim.film("CU", 20, 1000, electrons=4000, seed=2)
    angle = film.transmitted_angle
    assert angle.unit == "degrees" and angle.counts.shape == (90,) and angle.edges.tolist() == list(range(91))
    energy = film.transmitted_energy
    assert energy.unit == "keV" and energy.edges[-1] == pytest.approx(20, rel=1e-12)
    assert energy.counts.sum() == film.run_tally.transmitted == angle.counts.sum()
    assert film.backscattered_energy.counts.sum() == film.run_tally.backscattered
    # The percentiles come from the values: numpy's own of the log's values agree.
    logged = emcsim.film("CU", 20, 1000, electrons=4000, seed=2, log=4000).log
    transmitted = logged[logged["outcome"] == "transmitted"]["exit_energy"]
    assert energy.percentiles_from == "values"
    assert energy.p90 == pytest.approx(np.percentile(transmitted, 90), rel=1e-12)
    assert energy.mean == pytest.approx(transmitted.mean(), rel=1e-9)


BULK_COLUMNS = ["index", "outcome", "exit_energy", "exit_x", "exit_y", "exit_z", "exit_cx", "exit_cy",
                "exit_cz", "deepest_x", "deepest_y", "deepest_z", "steps"]
DIRECTION_COLUMNS = ["exit_ux", "exit_uy", "exit_uz", "exit_polar_angle"]


@pytest.mark.parametrize("function,arguments,cli_arguments,last", [
    ("bulk", dict(element="CU", energy=20, tilt=30), ["bulk", "--element", "CU", "--energy", "20",
                                                        "--tilt", "30"], "steps"),
    ("film", dict(element="AU", energy=100, thickness=2000), ["film", "--element", "AU", "--energy",
                                                               "100", "--thickness", "2000"], "events"),
])
def test_the_log_holds_the_command_lines_electron_log(tmp_path, function, arguments, cli_arguments, last):
    result = getattr(emcsim, function)(**arguments, electrons=3000, seed=8, log=1500, threads=4)
    log = result.log
    assert list(log.dtype.names) == BULK_COLUMNS[:-1] + [last] + DIRECTION_COLUMNS
    assert log.shape == (1500,) and log["index"].tolist() == list(range(1500))
    file = tmp_path / "log.csv"
    run_cli(*cli_arguments, "--electrons", "3000", "--seed", "8", "--electron-log", str(file),
            "--electron-log-count", "1500")
    rows = list(csv.DictReader(io.StringIO(file.read_text())))
    assert len(rows) == 1500
    # The same columns in the same order; an empty cell is a NaN (a direction of length 0).
    assert [snake(k) for k in rows[0]] == list(log.dtype.names)
    camel = {snake(k): k for k in rows[0]}
    for name in log.dtype.names:
        column = [row[camel[name]] for row in rows]
        if name == "outcome":
            assert log[name].tolist() == column
        elif log[name].dtype.kind == "f":
            assert np.array_equal(log[name], [float(v) if v else np.nan for v in column], equal_nan=True), name
        else:
            assert log[name].tolist() == [int(v) for v in column], name
    assert np.all(log[log["outcome"] == "backscattered"]["exit_polar_angle"] > 90)
    # The log is of the same run: its outcomes add up to the tallies of the first electrons.
    full = getattr(emcsim, function)(**arguments, electrons=1500, seed=8)
    assert (log["outcome"] == "backscattered").sum() == full.figures.get(
        "bulkTally", full.figures.get("runTally"))["backscattered"]


def test_the_log_is_none_unless_asked_and_at_most_the_runs_electrons():
    assert emcsim.bulk("C", 10, electrons=100, seed=1).log is None
    assert emcsim.bulk("C", 10, electrons=100, seed=1, log=5000).log.shape == (100,)
    shard = emcsim.bulk("C", 10, electrons=5000, seed=1, chunks=(3, 1), log=10)
    assert shard.log["index"].tolist() == list(range(3072, 3082))


def test_the_log_makes_a_dataframe_when_pandas_is_there():
    pandas = pytest.importorskip("pandas")
    log = emcsim.bulk("CU", 20, electrons=1000, seed=3, log=1000).log
    frame = pandas.DataFrame(log)
    assert list(frame.columns) == BULK_COLUMNS + DIRECTION_COLUMNS and len(frame) == 1000


@pytest.mark.parametrize("function,arguments", [
    ("bulk", dict(element="CU", energy=20, tilt=60)),
    ("film", dict(element="AU", energy=100, thickness=500)),
    ("film", dict(element="CU", energy=20, thickness=1000, fast=True)),
    ("bulk", dict(element="AU", energy=10, precision=0.02)),
])
def test_one_thread_and_many_give_the_same_result(function, arguments):
    runs = [getattr(emcsim, function)(**arguments, electrons=30000, seed=12, threads=t, log=50)
            for t in (1, 7)]
    assert runs[0].to_json() == runs[1].to_json()
    assert np.array_equal(runs[0].log, runs[1].log)


def test_the_clock_seed_is_reported_and_repeats_the_run():
    first = emcsim.bulk("CU", 20, electrons=2000)
    again = emcsim.bulk("CU", 20, electrons=2000, seed=first.seed)
    assert first.to_json() == again.to_json()


def test_numpy_numbers_and_whole_floats_read_as_the_command_line_reads_them():
    a = emcsim.bulk(np.str_("CU"), np.float64(20.0), np.int64(0), electrons=np.int32(1500), seed=4.0)
    b = emcsim.bulk("CU", 20, electrons=1500, seed=4)
    assert a.to_json() == b.to_json()
    c = emcsim.film("CU", 0.1 + 0.2, 1000, electrons=1024, seed=1)  # not 0.3: the shortest repr is kept
    assert c.run_conditions.beam_energy == 0.1 + 0.2


def test_the_references_take_arrays_and_give_the_published_values():
    refs = emcsim.references
    z = np.array([6.0, 29.0, 79.0])
    assert refs.reuter_backscatter(z).tolist() == [refs.reuter_backscatter(v) for v in z]
    # Reuter's fit for copper and gold, and Kanaya-Okayama's range of copper at 20 keV (~1.5 um).
    assert refs.reuter_backscatter(29) == pytest.approx(0.3024, abs=1e-4)
    assert refs.reuter_backscatter(79) == pytest.approx(0.4870, abs=1e-4)
    assert refs.kanaya_okayama_range(29, 63.55, 8.96, 20) == pytest.approx(1.46, abs=0.01)
    assert refs.hunger_kuechler_backscatter(z, 20).shape == (3,)
    assert ("CU", 29, 63.55, 8.96) in emcsim.ELEMENTS and len(emcsim.ELEMENTS) == 30


def test_the_version_is_the_command_lines():
    assert run_cli("--version").stdout.strip() == f"emcsim {emcsim.__version__}"
