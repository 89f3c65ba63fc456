"""emcsim.sample: the research model of `emcsim sample` from Python, its JSON the command line's byte
for byte, its figures and distributions as attributes and arrays, its errors the command line's, and
Ctrl+C honoured."""
import _thread
import csv
import io
import json
import os
import time

import numpy as np
import pytest

import emcsim
from conftest import run_cli

# (name, keywords of emcsim.sample, the command line's arguments after "sample" for the same runs)
CASES = [
    ("gold on carbon", dict(layers=["AU:20", "C"], energy=20, electrons=3000, seed=1),
     ["--layer", "AU:20", "--layer", "C", "--energy", "20", "--electrons", "3000", "--seed", "1"]),
    ("a free film as a tuple, tilted, wide beam, own cut-off and physics",
     dict(layers=[("Al2O3", 80, 3.95)], energy=15.5, tilt=30, beam_fwhm=12.5, cutoff=1, elastic="browning",
          electrons=2500, seed=4),
     ["--layer", "Al2O3:80:3.95", "--energy", "15.5", "--tilt", "30", "--beam-fwhm", "12.5", "--cutoff", "1",
      "--elastic", "browning", "--electrons", "2500", "--seed", "4"]),
    ("detectors", dict(layers=[("CU", 30), ("SI", None)], energy=10, bse_detector=(10, 60, 2, 9.5),
                       transmitted_detector="0:20", electrons=2000, seed=2),
     ["--layer", "CU:30", "--layer", "SI:", "--energy", "10", "--bse-detector", "10:60:2:9.5",
      "--transmitted-detector", "0:20", "--electrons", "2000", "--seed", "2"]),
    ("a precision target", dict(layers="CU", energy=20, precision=0.1, seed=3),
     ["--layer", "CU", "--energy", "20", "--precision", "0.1", "--seed", "3"]),
    ("a shard", dict(layers=["C"], energy=5, electrons=5000, chunks=(1, 2), seed=9),
     ["--layer", "C", "--energy", "5", "--electrons", "5000", "--chunks", "1:2", "--seed", "9"]),
]


@pytest.mark.parametrize("keywords,arguments", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_to_json_is_the_command_lines_document_byte_for_byte(keywords, arguments):
    result = emcsim.sample(**keywords, threads=3)
    assert isinstance(result, emcsim.Result) and result.program == "sample"
    expected = run_cli("sample", *arguments, "--threads", "1", "--format", "json", "--no-timing").stdout
    assert result.to_json() == expected


def snake(name):
    return name[0].lower() + "".join("_" + c.lower() if c.isupper() else c for c in name[1:])


def test_every_figure_of_the_json_is_an_attribute_with_arrays_for_lists():
    result = emcsim.sample(layers=["AU:20", "C"], energy=20, electrons=2048, seed=5, threads=2)
    run = json.loads(result.to_json())["runs"][0]
    assert list(result.figures) == list(run) + ["timing"]
    assert result.timing.threads == 2 and result.timing.seconds > 0
    assert result.backscatter_coefficient == run["backscatterCoefficient"]
    assert result.transmitted_fraction_error == run["transmittedFractionError"]
    assert result.absorbed_fraction == run["absorbedFraction"]
    assert result.tally.total == 2048 == result.electrons
    assert result.tally.backscattered + result.tally.transmitted + result.tally.absorbed == 2048
    assert result.physics.elastic == "mott" and result.physics.cutoff == 0.5
    gold, carbon = result.layers
    assert (gold.formula, gold.mass_fractions, gold.thickness_nm) == ("AU", {"Au": 1.0}, 20.0)
    assert carbon.thickness_nm is None  # the substrate
    for layer, curve in zip(run["depthDose"], result.depth_dose):
        assert isinstance(curve.kev_per_nm_per_electron, np.ndarray)
        assert curve.kev_per_nm_per_electron.tolist() == layer["kevPerNmPerElectron"]
        assert curve.top_nm == layer["topNm"]
    assert result.depth_dose[1].top_nm == 20.0
    assert result.backscatter_detector.count == run["backscatterDetector"]["count"]
    for name, fields in run["distributions"].items():
        d = getattr(result.distributions, snake(name))
        assert d.counts.tolist() == fields["counts"] and d.counts.dtype == np.int64
        assert len(d.edges) == len(d.counts) + 1
        assert d.edges[0] == fields["binsFrom"]
        assert d.edges[-1] == pytest.approx(fields["binsFrom"] + fields["binWidth"] * len(d.counts))
        assert (d.unit, d.mean, d.p90) == (fields["unit"], fields["mean"], fields["p90"])
    # The energy spectrum holds every backscattered electron, the transmitted one none on a substrate.
    assert result.distributions.backscatter_energy.counts.sum() == result.tally.backscattered
    assert result.distributions.transmitted_energy.counts.sum() == 0
    assert result.log is None


def test_a_sweep_is_the_command_lines_runs_in_its_order_and_document():
    sweep = emcsim.sample(layers=[("AU", [10, 40]), "C"], energy=[10, 20], tilt=[0, 45], electrons=1024,
                          seed=6, threads=2)
    arguments = ["--layer", "AU:10,40", "--layer", "C", "--energy", "10,20", "--tilt", "0,45", "--electrons",
                 "1024", "--seed", "6", "--format", "json", "--no-timing"]
    assert isinstance(sweep, emcsim.Results) and len(sweep) == 8
    assert sweep.to_json() == run_cli("sample", *arguments).stdout
    # Thickness, then energy, then tilt, the last varying fastest.
    assert [(r.layers[0].thickness_nm, r.energy, r.tilt) for r in sweep] == [
        (t, e, a) for t in (10.0, 40.0) for e in (10.0, 20.0) for a in (0.0, 45.0)]
    one = emcsim.sample(layers=["AU:40", "C"], energy=10, tilt=45, electrons=1024, seed=6)
    assert sweep[5].to_json() == one.to_json()
    # A thicker gold film on carbon backscatters more, at either energy (1024 electrons: 0.05 apart
    # is well beyond the noise for gold against carbon).
    assert sweep[4].backscatter_coefficient > sweep[0].backscatter_coefficient + 0.05


def test_one_thread_and_many_give_the_same_result():
    keywords = dict(layers=["SiO2:50:2.2", "AU"], energy=[5, 20], beam_fwhm=5, electrons=3000, seed=8)
    assert emcsim.sample(**keywords, threads=1).to_json() == emcsim.sample(**keywords, threads=4).to_json()


# (keywords, the command line's arguments after "sample" that the same message refuses)
REFUSED = [
    (dict(layers=["Xx:5"], energy=20), ["--layer", "Xx:5", "--energy", "20"]),
    (dict(layers=["SiO2:50"], energy=20), ["--layer", "SiO2:50", "--energy", "20"]),
    (dict(layers=["CU:-3"], energy=20), ["--layer", "CU:-3", "--energy", "20"]),
    (dict(layers=["CU"], energy=400), ["--layer", "CU", "--energy", "400"]),
    (dict(layers=["CU"]), ["--layer", "CU"]),
    (dict(layers=[], energy=20), ["--energy", "20"]),
    (dict(layers=["C", "CU:20"], energy=20), ["--layer", "C", "--layer", "CU:20", "--energy", "20"]),
    (dict(layers=["CU"], energy=20, bse_detector=(60, 10)),
     ["--layer", "CU", "--energy", "20", "--bse-detector", "60:10"]),
    (dict(layers=["CU"], energy=20, elastic="born"),
     ["--layer", "CU", "--energy", "20", "--elastic", "born"]),
    (dict(layers=["CU"], energy=20, cutoff=0.01), ["--layer", "CU", "--energy", "20", "--cutoff", "0.01"]),
]


@pytest.mark.parametrize("keywords,arguments", REFUSED, ids=[" ".join(a)[:40] for _, a in REFUSED])
def test_a_bad_value_raises_value_error_with_the_command_lines_message(keywords, arguments):
    refused = run_cli("sample", *arguments, check=False)
    assert refused.returncode == 2
    prefix = "emcsim sample: "
    assert refused.stderr.startswith(prefix) and refused.stderr.count("\n") == 1
    with pytest.raises(ValueError) as raised:
        emcsim.sample(**keywords)
    assert str(raised.value) == refused.stderr[len(prefix):-1]


@pytest.mark.parametrize("keywords,error,text", [
    (dict(layers=[("CU", 10, 8.9, 1)], energy=20), TypeError, "a layer is a text"),
    (dict(layers=[(29, 10)], energy=20), TypeError, "a layer is a text"),
    (dict(layers=[("AU", [])], energy=20), ValueError, "thickness_nm is an empty sequence"),
    (dict(layers=["CU"], energy=20, bse_detector=(1, 2, 3)), TypeError, "bse_detector takes"),
    (dict(layers=["CU"], energy=20, electrons=[1, 2]), TypeError, "electrons takes one value"),
    (dict(layers=["CU"], energy=20, progress=3), TypeError, "progress must be callable"),
])
def test_what_forms_no_command_line_is_refused_before_running(keywords, error, text):
    with pytest.raises(error, match=text):
        emcsim.sample(**keywords)


def threads_now():
    return len(os.listdir("/proc/self/task"))


def test_ctrl_c_raises_keyboard_interrupt_within_a_second_and_joins_every_worker():
    before = threads_now()
    asked = []

    def interrupt(done):
        if not asked:
            asked.append(time.monotonic())
            _thread.interrupt_main()  # what Ctrl+C does to the main thread

    with pytest.raises(KeyboardInterrupt):
        emcsim.sample(layers=["CU"], energy=5, electrons=10**9, seed=1, threads=2, progress=interrupt)
    assert time.monotonic() - asked[0] < 1.0
    assert threads_now() == before
    assert emcsim.sample(layers=["CU"], energy=20, electrons=1500, seed=1).tally.total == 1500


def test_progress_counts_the_electrons_of_every_run_up_to_their_sum():
    calls = []
    emcsim.sample(layers=["CU"], energy=[5, 10], electrons=6000, seed=2, threads=2, progress=calls.append)
    assert calls == sorted(calls) and calls[-1] == 12000


LOG_COLUMNS = ["index", "outcome", "exit_energy", "exit_x", "exit_y", "exit_z", "exit_cx", "exit_cy",
               "exit_cz", "deepest_x", "deepest_y", "deepest_z", "events", "exit_ux", "exit_uy", "exit_uz",
               "exit_polar_angle"]


@pytest.mark.parametrize("keywords,arguments", [
    (dict(layers=["AU:20", "C"], energy=20), ["--layer", "AU:20", "--layer", "C", "--energy", "20"]),
    (dict(layers=[("SI", 200)], energy=30, tilt=20), ["--layer", "SI:200", "--energy", "30", "--tilt", "20"]),
], ids=["film on a substrate", "a free tilted film"])
def test_the_log_holds_the_command_lines_electron_log(tmp_path, keywords, arguments):
    result = emcsim.sample(**keywords, electrons=3000, seed=8, log=1200, threads=4)
    log = result.log
    assert list(log.dtype.names) == LOG_COLUMNS
    assert log.shape == (1200,) and log["index"].tolist() == list(range(1200))
    file = tmp_path / "log.csv"
    run_cli("sample", *arguments, "--electrons", "3000", "--seed", "8", "--electron-log", str(file),
            "--electron-log-count", "1200")
    rows = list(csv.DictReader(io.StringIO(file.read_text())))
    assert len(rows) == 1200 and [snake(k) for k in rows[0]] == LOG_COLUMNS
    for name, key in zip(LOG_COLUMNS, rows[0]):
        column = [row[key] for row in rows]
        if name == "outcome":
            assert log[name].tolist() == column
        elif log[name].dtype.kind == "f":
            assert np.array_equal(log[name], [float(v) if v else np.nan for v in column], equal_nan=True), name
        else:
            assert log[name].tolist() == [int(v) for v in column], name
    # The log is of the run itself: its outcomes are the tallies of the first electrons.
    first = emcsim.sample(**keywords, electrons=1200, seed=8)
    for outcome in ("backscattered", "transmitted", "absorbed"):
        assert (log["outcome"] == outcome).sum() == getattr(first.tally, outcome)
    assert np.all(log[log["outcome"] == "backscattered"]["exit_polar_angle"] > 90)


def test_every_run_of_a_sweep_and_a_shard_have_their_own_log():
    sweep = emcsim.sample(layers=[("AU", [10, 40]), "C"], energy=10, electrons=2000, seed=3, log=5)
    assert [r.log.shape for r in sweep] == [(5,), (5,)]
    for run in sweep:
        alone = emcsim.sample(layers=[("AU", run.layers[0].thickness_nm), "C"], energy=10, electrons=5, seed=3,
                              log=5)
        assert run.log.tobytes() == alone.log.tobytes()
    shard = emcsim.sample(layers=["C"], energy=5, electrons=5000, seed=9, chunks=(2, 1), log=4)
    assert shard.log["index"].tolist() == [2048, 2049, 2050, 2051]
    assert emcsim.sample(layers=["C"], energy=5, electrons=100, seed=9).log is None
    assert emcsim.sample(layers=["C"], energy=5, electrons=100, seed=9, log=1000).log.shape == (100,)
    with pytest.raises(ValueError, match="log must be a whole number from 0"):
        emcsim.sample(layers=["C"], energy=5, log=-1)
