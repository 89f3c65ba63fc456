"""emcsim.merge: shards of the same runs added by the command line's own merge, its JSON the
command line's byte for byte, its refusals the command line's messages."""
import json
import warnings

import pytest

import emcsim
from conftest import run_cli

# (name, the command line's arguments of the whole run, its electrons, the shards' chunk ranges,
#  the module's call of the whole run)
CASES = [
    ("bulk", ["bulk", "--element", "CU", "--energy", "20", "--seed", "3"], 5000, ["0:2", "2:3"],
     lambda: emcsim.bulk("CU", 20, electrons=5000, seed=3)),
    ("film, three shards given out of order", ["film", "--element", "AU", "--energy", "100", "--thickness",
                                               "500", "--seed", "4"], 4000, ["3:1", "0:1", "1:2"],
     lambda: emcsim.film("AU", 100, 500, electrons=4000, seed=4)),
    ("a bulk sweep", ["bulk", "--element", "C,AU", "--energy", "10", "--seed", "5"], 3000, ["0:1", "1:2"],
     lambda: emcsim.bulk(["C", "AU"], 10, electrons=3000, seed=5)),
    ("sample", ["sample", "--layer", "AU:20", "--layer", "C", "--energy", "20", "--seed", "6"], 3000,
     ["0:2", "2:1"], lambda: emcsim.sample(["AU:20", "C"], 20, electrons=3000, seed=6)),
]


def write_shards(tmp_path, arguments, electrons, ranges):
    files = []
    for k, chunks in enumerate(ranges):
        shard = run_cli(*arguments, "--electrons", str(electrons), "--chunks", chunks, "--format", "json")
        file = tmp_path / f"shard{k}.json"
        file.write_text(shard.stdout)
        files.append(file)
    return files


@pytest.mark.parametrize("arguments,electrons,ranges,whole", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_merge_is_the_command_lines_and_gives_the_whole_run(tmp_path, arguments, electrons, ranges, whole):
    files = write_shards(tmp_path, arguments, electrons, ranges)
    merged = emcsim.merge(files)  # paths, not only texts
    expected = run_cli("merge", *map(str, files), "--no-timing").stdout
    assert merged.to_json() == expected
    # Shards that cover the runs give exactly the runs made at once, run by run.
    made = whole()
    assert merged.to_json() == made.to_json()
    runs = merged if isinstance(merged, emcsim.Results) else [merged]
    assert isinstance(merged, emcsim.Results) == isinstance(made, emcsim.Results)
    for one, alone in zip(runs, made if isinstance(made, emcsim.Results) else [made]):
        assert one.to_json() == alone.to_json()
        assert one.chunks is None and one.electrons == electrons
    # The timing is the shards' summed seconds, as the command line's merge writes it.
    shards = [json.loads(f.read_text())["runs"][0]["timing"]["seconds"] for f in files]
    assert runs[0].timing.seconds == pytest.approx(sum(shards), rel=1e-12)


def test_shards_made_in_python_merge_as_those_of_the_command_line(tmp_path):
    files = []
    for k, chunks in enumerate([(0, 3), (3, 2)]):
        file = tmp_path / f"py{k}.json"
        file.write_text(emcsim.film("CU", 20, 1000, electrons=5000, seed=11, chunks=chunks).to_json())
        files.append(str(file))
    assert emcsim.merge(files).to_json() == emcsim.film("CU", 20, 1000, electrons=5000, seed=11).to_json()


def test_shards_that_leave_chunks_out_give_a_shard_with_a_warning(tmp_path):
    files = write_shards(tmp_path, ["bulk", "--element", "CU", "--energy", "20", "--seed", "3"], 5000,
                         ["0:1", "1:1"])
    note = run_cli("merge", *map(str, files), "--no-timing").stderr
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        merged = emcsim.merge(files)
    assert [str(w.message) for w in caught] == [note.removeprefix("emcsim merge: ").rstrip("\n")]
    assert caught[0].category is UserWarning
    assert (merged.chunks.first, merged.chunks.count) == (0, 2)
    assert merged.to_json() == run_cli("merge", *map(str, files), "--no-timing").stdout


def refusal(tmp_path, kind):
    """Files the command line refuses, and the exception the module raises for them."""
    arguments = ["bulk", "--element", "CU", "--energy", "20", "--seed", "3"]
    a, b = write_shards(tmp_path, arguments, 5000, ["0:2", "1:2"])
    if kind == "overlapping shards":
        return [a, b], ValueError
    if kind == "one file":
        return [a], ValueError
    if kind == "not JSON":
        bad = tmp_path / "bad.json"
        bad.write_text("runs: none")
        return [a, bad], ValueError
    if kind == "an edited shard":
        edited = tmp_path / "edited.json"
        edited.write_text(a.read_text().replace('"backscattered": ', '"backscattered": 1', 1))
        return [edited, b], ValueError
    if kind == "another run":
        other = write_shards(tmp_path, ["bulk", "--element", "AU", "--energy", "20", "--seed", "3"], 5000,
                             ["2:3"])[0]
        return [a, other], ValueError
    if kind == "a missing file":
        return [a, tmp_path / "missing.json"], OSError
    return [a, tmp_path], OSError  # a folder


@pytest.mark.parametrize("kind", ["overlapping shards", "one file", "not JSON", "an edited shard",
                                  "another run", "a missing file", "a folder"])
def test_refused_files_raise_with_the_command_lines_message(tmp_path, kind):
    files, error = refusal(tmp_path, kind)
    refused = run_cli("merge", *map(str, files), check=False)
    assert refused.returncode == (2 if error is ValueError else 1)
    assert refused.stderr.count("\n") == 1 and refused.stdout == ""
    with pytest.raises(error) as raised:
        emcsim.merge(files)
    line = refused.stderr.rstrip("\n")
    for prefix in ("emcsim merge: ", "emcsim: "):
        line = line.removeprefix(prefix)
    assert str(raised.value) == line


@pytest.mark.parametrize("files,text", [
    ("a.json", "files takes a sequence"),
    ([1, 2], "files takes file names"),
])
def test_what_names_no_files_is_a_type_error(files, text):
    with pytest.raises(TypeError, match=text):
        emcsim.merge(files)
