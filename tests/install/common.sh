# Shared by the install tests. The test's first argument is the file of the build's settings
# (install_test.env, written by CMake: QX_BUILD_DIR, QX_VERSION, the compilers and flags);
# the second is the scratch directory, made empty.
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# run LOG COMMAND...: runs a command with its output into LOG, shown only when it fails.
run() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        fail "$* (exit $?)"
    fi
}

# expect_output WANT COMMAND...: the command succeeds and prints a line WANT.
expect_output() {
    local want=$1 out
    shift
    out=$("$@" 2>&1) || fail "$*: exit $?: $out"
    grep -qxF -- "$want" <<<"$out" || fail "$*: printed '$out', not the line '$want'"
}

# build_consumer PREFIX WORK: the consumer project against the tree installed under PREFIX,
# once through its CMake package and once through pkg-config, each built and run.
build_consumer() {
    local prefix=$1 work=$2
    local libdir=$prefix/$QX_LIBDIR
    mkdir -p "$work"
    run "$work/configure.log" cmake -S "$QX_SOURCE_DIR/tests/install/consumer" -B "$work/cmake" \
        -G "$QX_GENERATOR" -DCMAKE_MAKE_PROGRAM="$QX_MAKE_PROGRAM" \
        -DCMAKE_C_COMPILER="$QX_CC" -DCMAKE_CXX_COMPILER="$QX_CXX" \
        -DCMAKE_C_FLAGS="$QX_C_FLAGS" -DCMAKE_CXX_FLAGS="$QX_CXX_FLAGS" \
        -DCMAKE_EXE_LINKER_FLAGS="$QX_LINK_FLAGS" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        -DQX_EXPECT_VERSION="$QX_VERSION"
    run "$work/build.log" cmake --build "$work/cmake"
    expect_output "model 130" env LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer"
    if [[ -f $work/cmake/consumer_print ]]; then
        expect_output "paper a4" env LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer_print"
        # Every call of the public header is in the shared library: a profile written and
        # checked, a missing one refused.
        expect_output "profile checked; $work/missing.icc: cannot read the colour profile" \
            env LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer_print" "$work"
    fi

    # pkg-config: the same program, compiled and linked with the flags the .pc files give.
    local pc=(env PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config)
    local mods=(qxcore-modelbase qxcore-calibrate qxcore-rasterout)
    [[ $("${pc[@]}" --modversion qxcore-modelbase) == "$QX_VERSION" ]] ||
        fail "pkg-config: qxcore-modelbase is not version $QX_VERSION"
    # shellcheck disable=SC2046,SC2086
    run "$work/pkgconfig.log" "$QX_CC" $QX_C_FLAGS $("${pc[@]}" --cflags "${mods[@]}") \
        -o "$work/consumer-pc" "$QX_SOURCE_DIR/tests/install/consumer/consumer.c" \
        $QX_LINK_FLAGS $("${pc[@]}" --libs "${mods[@]}")
    expect_output "model 130" env LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
    if "${pc[@]}" --exists qxprint; then
        # shellcheck disable=SC2046,SC2086
        # The linker looks for libqxprint's own libraries where the loader would.
        run "$work/pkgconfig-print.log" env LD_LIBRARY_PATH="$libdir" "$QX_CXX" -std=c++17 $QX_CXX_FLAGS \
            $("${pc[@]}" --cflags qxprint) -o "$work/consumer-print-pc" \
            "$QX_SOURCE_DIR/tests/install/consumer/consumer_print.cpp" \
            $QX_LINK_FLAGS $("${pc[@]}" --libs qxprint)
        expect_output "paper a4" env LD_LIBRARY_PATH="$libdir" "$work/consumer-print-pc"
        expect_output "profile checked; $work/missing.icc: cannot read the colour profile" \
            env LD_LIBRARY_PATH="$libdir" "$work/consumer-print-pc" "$work"
    fi
}

# http_get PORT PATH [USER:PASSWORD]: the body of http://127.0.0.1:PORT/PATH (with HTTP Basic
# when USER:PASSWORD is given), retried for up to 15 s while nothing answers on the port or the
# answer is an error; non-zero when no page came.
http_get() {
    python3 - "$1" "$2" "${3:-}" <<'PY'
import base64, sys, time, urllib.request
url = "http://127.0.0.1:%s/%s" % (sys.argv[1], sys.argv[2].lstrip("/"))
request = urllib.request.Request(url)
if sys.argv[3]:
    request.add_header("Authorization", "Basic " + base64.b64encode(sys.argv[3].encode()).decode())
end = time.monotonic() + 15
while True:
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            sys.stdout.write(answer.read().decode("utf-8", "replace"))
            sys.exit(0)
    except OSError:
        if time.monotonic() > end:
            sys.exit(1)
        time.sleep(0.1)
PY
}

# free_port: a port of 127.0.0.1 that nothing listens on now.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The environment the installed programs run in: none but a PATH, as cupsd and systemd start
# them (no LD_LIBRARY_PATH: they find the project's libraries from their own place).
clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin)

# check_printer_tables PROGRAM WORK: the printer application of an installed tree, run from
# there in WORK with a clean environment on a free loopback port with no table directory
# given, offers the tone-table file installed with it on a printer's calibration page. The
# server is stopped by its process id.
check_printer_tables() {
    local program=$1 work=$2
    # Not in the sanitizer builds, as the printer application's own tests: PAPPL's threads
    # and its uninstrumented libraries report there on code that is not ours.
    if [[ $QX_CXX_FLAGS == *-fsanitize* ]]; then
        echo "check_printer_tables: skipped in a sanitizer build"
        return
    fi
    mkdir -p "$work/spool"
    # The sub-commands find the server by the program's name: one of this test's own.
    local name=$work/qxprinter-install-$$
    ln -sf "$program" "$name"
    local port pid page=""
    # The calibration page is the administrator's: the server gets a password to log in with.
    local password=install-test-password
    (umask 077 && echo "$password" >"$work/admin-password")
    port=$(free_port)
    "${clean_env[@]}" "$name" server -o server-port="$port" \
        -o listen-hostname=127.0.0.1 -o spool-directory="$work/spool" \
        -o admin-password-file="$work/admin-password" \
        -o log-file="$work/server.log" >"$work/server.out" 2>&1 &
    pid=$!
    trap 'kill -KILL "$pid" 2>/dev/null' EXIT
    if http_get "$port" / >/dev/null &&
        timeout 30 "${clean_env[@]}" "$name" add -d tables -m qx-inkjet \
            -v file:///dev/null >"$work/add.log" 2>&1; then
        page=$(http_get "$port" /tables/calibration "admin:$password") || page=""
    fi
    kill "$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    trap - EXIT
    grep -qF '<option>qxtone40.tbl</option>' <<<"$page" ||
        fail "$program: the calibration page offers no installed table file:
$(cat "$work/add.log" "$work/server.log" 2>/dev/null | tail -20)"
}
