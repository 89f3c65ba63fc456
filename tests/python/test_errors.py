"""Bad arguments: ValueError with the command line's message for what the command line refuses, and
TypeError for what no command line could be formed of."""
import pytest

import emcsim
from conftest import run_cli

# (keywords of the module, the command line's arguments that the same message refuses)
REFUSED = [
    (dict(element="XX", energy=20), ["bulk", "--element", "XX", "--energy", "20"]),
    (dict(element="CU"), ["bulk", "--element", "CU"]),
    (dict(element="CU", energy=40.5), ["bulk", "--element", "CU", "--energy", "40.5"]),
    (dict(element="CU", energy=20, tilt=91), ["bulk", "--element", "CU", "--energy", "20", "--tilt", "91"]),
    (dict(element="CU", energy=float("nan")), ["bulk", "--element", "CU", "--energy", "nan"]),
    (dict(energy=20), ["bulk", "--energy", "20"]),
    (dict(z=29, a=63.5, energy=20), ["bulk", "--z", "29", "--a", "63.5", "--energy", "20"]),
    (dict(element="CU", z=29, a=63.5, density=8.9, energy=20),
     ["bulk", "--element", "CU", "--z", "29", "--a", "63.5", "--density", "8.9", "--energy", "20"]),
    (dict(element=["CU", "cu"], energy=20), ["bulk", "--element", "CU,cu", "--energy", "20"]),
    (dict(element="CU", energy=[20, 20.0]), ["bulk", "--element", "CU", "--energy", "20,20.0"]),
    (dict(element="CU", energy=20, electrons=0), ["bulk", "--element", "CU", "--energy", "20",
                                                  "--electrons", "0"]),
    (dict(element="CU", energy=20, seed=2**64), ["bulk", "--element", "CU", "--energy", "20", "--seed",
                                                 str(2**64)]),
    (dict(element="CU", energy=20, seed=-1), ["bulk", "--element", "CU", "--energy", "20", "--seed", "-1"]),
    (dict(element="CU", energy=20, threads=0), ["bulk", "--element", "CU", "--energy", "20", "--threads",
                                                "0"]),
    (dict(element="CU", energy=20, precision=1.5), ["bulk", "--element", "CU", "--energy", "20",
                                                    "--precision", "1.5"]),
    (dict(element="CU", energy=20, electrons=5000, chunks=(4, 2)),
     ["bulk", "--element", "CU", "--energy", "20", "--electrons", "5000", "--chunks", "4:2"]),
    (dict(element="CU", energy=20, precision=0.1, chunks=(0, 1)),
     ["bulk", "--element", "CU", "--energy", "20", "--precision", "0.1", "--chunks", "0:1"]),
    (dict(element=["C", "AL", "CU", "AU"], energy=list(range(1, 41)), tilt=[i / 100 for i in range(9000)]),
     ["bulk", "--element", "C,AL,CU,AU", "--energy", ",".join(str(i) for i in range(1, 41)), "--tilt",
      ",".join(repr(i / 100) for i in range(9000))]),
]


@pytest.mark.parametrize("keywords,arguments", REFUSED, ids=[" ".join(a[1:])[:40] for _, a in REFUSED])
def test_a_bad_value_raises_value_error_with_the_command_lines_message(keywords, arguments):
    refused = run_cli(*arguments, check=False)
    assert refused.returncode == 2
    assert refused.stderr.startswith("emcsim: ") and refused.stderr.count("\n") == 1
    with pytest.raises(ValueError) as raised:
        emcsim.bulk(**keywords)
    assert str(raised.value) == refused.stderr[len("emcsim: "):-1]


def test_film_needs_a_thickness_as_the_command_line_does():
    refused = run_cli("film", "--element", "AU", "--energy", "100", check=False)
    with pytest.raises(ValueError, match="^--thickness is required") as raised:
        emcsim.film("AU", 100)
    assert str(raised.value) == refused.stderr[len("emcsim: "):-1]


@pytest.mark.parametrize("keywords,error,text", [
    (dict(element="CU", energy=True), TypeError, "energy takes numbers"),
    (dict(element="CU", energy=20, electrons=[1000, 2000]), TypeError, "electrons takes one value"),
    (dict(element="CU", energy=20, chunks=3), TypeError, r"chunks takes \(first, count\)"),
    (dict(element="CU", energy=[]), ValueError, "energy is an empty sequence"),
    (dict(element="CU", energy=20, log=-1), ValueError, "log must be a whole number from 0"),
    (dict(element="CU", energy=20, log=2.5), ValueError, "log must be a whole number from 0"),
    (dict(element="CU", energy=20, progress=5), TypeError, "progress must be callable"),
    (dict(element="CU", energy={"a": 1}), TypeError, "energy takes numbers"),
])
def test_what_forms_no_command_line_is_refused_before_running(keywords, error, text):
    with pytest.raises(error, match=text):
        emcsim.bulk(**keywords)


def test_an_unknown_keyword_is_a_type_error():
    with pytest.raises(TypeError):
        emcsim.bulk("CU", 20, tilts=5)
