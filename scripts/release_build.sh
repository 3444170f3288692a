# Sourced by scripts/run and scripts/demo (not run on its own).
#
# release_build TOP TARGET...: installs the build packages if needed, then
# builds TARGETs of the release preset into TOP/build/release. The build's
# progress goes to standard error as each step runs; an up-to-date build's
# own two lines do not, so a run with nothing to build prints nothing.
release_build() {
  local top=$1
  shift
  "$top/scripts/setup" >&2
  if [ ! -f "$top/build/release/build.ninja" ]; then
    local what="$*"
    echo "configuring and building ${what// / and } in build/release (the first build takes a few minutes)..." >&2
    (cd "$top" && cmake --preset release) >&2
  fi
  # The glob check's line is printed even when nothing is built.
  (cd "$top" && cmake --build --preset release --target "$@") |
    sed -u -e '/^\[0\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' \
      -e '/^ninja: no work to do\.$/d' >&2
}
