# Shared settings of the project's scripts: where the dependencies live and the recipe version
# that invalidates their stamps when the bootstrap recipe changes.
ZINDLE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ZINDLE_ROOT
export ZINDLE_DEPS=${ZINDLE_DEPS:-/opt/zindle-deps}
export ZINDLE_DEPS_RECIPE=1
