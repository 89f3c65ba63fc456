#!/usr/bin/env bash
# The package installs as docs/PYTHON.md says: pip without build isolation and without an index, into
# a virtual environment that sees Debian's numpy; the installed module runs outside the source tree
# and carries its type stub. Packages the module already built in BUILD_DIR.
#   tests/python/pip_install.sh SOURCE_DIR BUILD_DIR PYTHON
set -euo pipefail
source_dir=$1 build_dir=$2 python=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/emc-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" -m venv --without-pip --system-site-packages "$work/venv"
EMC_BUILD_DIR="$build_dir" timeout 300 "$work/venv/bin/python" -m pip install --quiet --no-build-isolation \
  --no-index --no-deps --no-cache-dir "$source_dir"
cd "$work"
"$work/venv/bin/python" - <<'PY'
import pathlib, sys
import emcsim
package = pathlib.Path(emcsim.__file__).parent
assert package.is_relative_to(sys.prefix), package
assert (package / "__init__.pyi").is_file() and (package / "py.typed").is_file()
# pyproject.toml's version is the project's (CMakeLists.txt), which the module reports.
import importlib.metadata
assert importlib.metadata.version("emcsim") == emcsim.__version__, emcsim.__version__
r = emcsim.film("AU", 100, 500, electrons=2048, seed=5)
assert r.run_tally.total == 2048 and r.to_json().startswith('{\n  "runs": [')
print("installed", package)
PY
