# Shared by the install and package tests: a scratch folder, a fresh home
# for an unprivileged user, running a program as that user, and checks that
# count failures instead of stopping at the first.

failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A scratch folder that the unprivileged user can reach, removed at the end.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/flashdesk-$1-XXXXXX")
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
}

# A fresh home folder for the user the programs run as: nobody when the test
# runs as root (root passes every permission check), else the caller.
make_home() {
  home=$work/home
  mkdir -p "$home"
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody:"$(id -gn nobody)" "$home"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  else
    as_user=()
  fi
}

# Runs the program as the user, with nothing of the caller's environment but
# a path; output in $out and $err, status in $status.
run_as_user() {
  local cwd=$1
  shift
  status=0
  out=$(cd "$cwd" && env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "${as_user[@]}" "$@" \
    2>"$work/stderr") || status=$?
  err=$(cat "$work/stderr")
}

# expect_status CODE WHAT: the last run ended with CODE.
expect_status() {
  [ "$status" -eq "$1" ] || fail "$2: exit $status, not $1
--- out:
$out
--- err:
$err"
}

# expect_text TEXT HAYSTACK WHAT
expect_text() {
  case $2 in
    *"$1"*) ;;
    *) fail "$3: no '$1' in
$2" ;;
  esac
}

finish() {
  if [ "$failures" -eq 0 ]; then
    echo "$1: all checks pass"
    exit 0
  fi
  echo "$1: $failures checks failed"
  exit 1
}
