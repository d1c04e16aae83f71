#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up a Debian 12 machine for Corvella, builds it and starts it or runs its tests.
#   ./corvella.sh run     install what is missing, build, start the app
#   ./corvella.sh test    install what is missing, build, run every test
#   ./corvella.sh bench   install what is missing, build in Release, run the benchmarks
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Every command builds in a tree of its own under this folder (build/run, build/test, ...), so
# one command never picks up another's configuration.
build_root="${CORVELLA_BUILD_DIR:-$here/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-declarative-dev libgl-dev
    qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls
    qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
    qml6-module-qtqml-workerscript qml6-module-qttest
    qt6-qpa-plugins libqt6svg6
    fonts-noto-cjk fonts-noto-cjk-extra fonts-noto-color-emoji
    nodejs
    xvfb
)
# Only for the screenshot the run command takes on a machine without a display.
screenshot_packages=(x11-apps imagemagick)

say() { printf '\033[1m==> [%d:%02d] %s\033[0m\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }

install_missing() {
    local missing=()
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    # A Node.js from another source counts as well as Debian's.
    if command -v node >/dev/null 2>&1; then
        local kept=()
        for package in "${missing[@]}"; do [[ $package == nodejs ]] || kept+=("$package"); done
        missing=("${kept[@]}")
    fi
    ((${#missing[@]})) || return 0
    say "Installing ${missing[*]}"
    local sudo=()
    [[ $(id -u) == 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR TYPE [--target NAME]... [CMAKE_ARGUMENT]...
# Configures the tree every time (cheap when nothing changed), so the build type and options
# given here are always the ones built with; then builds the named targets, or everything.
configure_and_build() {
    local dir="$1" type="$2"
    shift 2
    local configure=() targets=()
    while (($#)); do
        case "$1" in
        --target)
            targets+=("$2")
            shift 2
            ;;
        *)
            configure+=("$1")
            shift
            ;;
        esac
    done
    local generator=()
    command -v ninja >/dev/null 2>&1 && [[ ! -f $dir/Makefile ]] && generator=(-G Ninja)
    say "Configuring $dir"
    # Warnings fail every build, Release ones too.
    cmake -S "$here" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${cmake_speedups[@]}" "${configure[@]}" >/dev/null
    say "Building $dir"
    local build=(cmake --build "$dir" --parallel "$jobs")
    ((${#targets[@]})) && build+=(--target "${targets[@]}")
    "${build[@]}"
}

run_app() {
    install_missing "${packages[@]}" "${screenshot_packages[@]}"
    local dir="$build_root/run"
    configure_and_build "$dir" RelWithDebInfo -DBUILD_TESTING=OFF
    if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
        exec "$dir/bin/corvella"
    fi
    # No display here: show the window on a virtual one and save a picture of it once it has
    # drawn its first state.
    local shot="$build_root/corvella-screenshot.png"
    rm -f "$shot"
    say "No display found: starting Corvella under Xvfb"
    xvfb-run -a -s '-screen 0 640x560x24' "$here/tools/window-screenshot.sh" "$dir/bin/corvella" "$shot"
    say "Screenshot of the window: $shot"
}

# The sanitizer and fuzzing builds need clang's runtimes; qmllint, and the checks of the scripts
# and of the desktop metadata, need their linters.
# The notices' test runs on a session bus of its own (dbus-run-session).
test_packages=(clang libclang-rt-14-dev clang-format qt6-declarative-dev-tools shellcheck desktop-file-utils
    appstream dbus-daemon locales ccache mold qt6ct qt6-gtk-platformtheme xdotool at-spi2-core python3-pyatspi)

# What the tests build with is kept between runs outside the work tree, so that a
# fresh clone compiles only what changed since the last run on this machine: compiled objects
# (ccache, keyed by content, with paths inside the clone taken as relative to it) and Zig for the
# macOS check. Removing the folder costs one slow run, nothing else.
cache_root="${CORVELLA_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvella}"
cmake_speedups=()
use_build_caches() {
    export CCACHE_DIR="$cache_root/ccache" CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true \
        CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
    mkdir -p "$CCACHE_DIR"
    # mold links the many test programs several times faster than ld.
    cmake_speedups=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold
        -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=mold)
}

run_ctest() {
    local dir="$1"
    shift
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" --timeout 900 "$@")
}

check_scripts_and_metadata() {
    say "Checking the C++ sources' format"
    (cd "$here" && git ls-files -z '*.cpp' '*.h' '*.mm' | xargs -0 clang-format --dry-run --Werror)
    say "Checking the shell scripts and the desktop metadata"
    shellcheck "$here/corvella.sh" "$here/.ci/run" "$here/tools/"*.sh "$here/demo/tour.sh" "$here/demo/bin/launchctl" \
        "$here/packaging/linux/corvellactl.bash-completion" "$here/tests/ctl/"*.sh
    desktop-file-validate "$here/packaging/linux/io.corvella.Corvella.desktop"
    appstreamcli validate --no-net --strict "$here/packaging/linux/io.corvella.Corvella.metainfo.xml"
}

# The locales the typeface test runs in, besides C (tests/ui/CMakeLists.txt: tst_typeface_<locale>).
make_test_locales() {
    local sudo=()
    [[ $(id -u) == 0 ]] || sudo=(sudo)
    local locale
    for locale in en_US zh_CN zh_TW ja_JP ko_KR; do
        locale -a 2>/dev/null | grep -qx "$locale.utf8" ||
            "${sudo[@]}" localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
    done
}

# Every C++ file the macOS build compiles, tests included, compiled for Apple silicon with Zig's
# clang, and the keeper linked (tools/macos-compile-check.sh). Zig comes from npm, into the build
# caches' folder. npm only when there is none: a Node.js from elsewhere may carry its own and
# refuse Debian's.
check_macos_compile() {
    command -v npm >/dev/null 2>&1 || install_missing npm
    say "Compiling the macOS build's C++ for Apple silicon"
    CORVELLA_TOOLS_DIR="$cache_root" "$here/tools/macos-compile-check.sh" "$build_root"
}

run_tests() {
    install_missing "${packages[@]}" "${test_packages[@]}"
    use_build_caches
    make_test_locales
    check_scripts_and_metadata
    check_macos_compile

    # The test builds keep line tables only (-g1): enough for every backtrace and sanitizer
    # report, and a third quicker to build than full debug information.
    local test_flags=(-DCMAKE_CXX_FLAGS_DEBUG=-g1)

    # The whole suite, under AddressSanitizer and UndefinedBehaviorSanitizer.
    local asan="$build_root/test-asan"
    configure_and_build "$asan" Debug "${test_flags[@]}" -DCORVELLA_SANITIZE=address,undefined
    say "Running the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    # Sanitized code runs a few times slower: the tests wait up to three times as long.
    CORVELLA_TEST_TIMEOUT_FACTOR=3 \
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$here/tests/sanitizers/asan.supp" \
        LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_ctest "$asan"

    # The control tests under ThreadSanitizer: they are where the threads are.
    local tsan="$build_root/test-tsan"
    configure_and_build "$tsan" Debug "${test_flags[@]}" --target control_tests -DCORVELLA_SANITIZE=thread
    say "Running the control tests under ThreadSanitizer"
    CORVELLA_TEST_TIMEOUT_FACTOR=3 \
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/sanitizers/tsan.supp" \
        run_ctest "$tsan" -L control

    # The tests of what the platform calls serve (runtime and deployment, configuration, command
    # runner, the seam's contract) again with the calls only Linux has reporting "not supported":
    # the paths macOS takes (staging without unnamed files, the rename-aside swap, the 20 ms exit
    # look).
    local portable="$build_root/test-portable"
    configure_and_build "$portable" Debug "${test_flags[@]}" --target portable_tests \
        -DCORVELLA_PORTABLE_PLATFORM=ON
    say "Running the platform calls' tests over the portable calls"
    run_ctest "$portable" -L portable

    # A short bounded run of each fuzzer over the committed seeds; longer runs: see docs/testing.md.
    local fuzz="$build_root/test-fuzz"
    CXX=clang++ configure_and_build "$fuzz" Debug "${test_flags[@]}" --target fuzz_doctorreport --target fuzz_userconfig \
        -DCORVELLA_FUZZ=ON -DBUILD_TESTING=OFF
    local seconds="${CORVELLA_FUZZ_SECONDS:-30}"
    # Both at once, one a core; each one's output goes to its own log, shown when it has ended.
    say "Fuzzing doctorreport and userconfig for ${seconds}s"
    local targets=(doctorreport userconfig) pids=() target
    for target in "${targets[@]}"; do
        local scratch="$fuzz/corpus-$target"
        mkdir -p "$scratch"
        "$fuzz/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=1 "$scratch" "$here/tests/fuzz/corpus/$target" >"$fuzz/fuzz-$target.log" 2>&1 &
        pids+=($!)
    done
    local failed=0 i
    for i in "${!targets[@]}"; do
        wait "${pids[$i]}" || failed=1
        say "Fuzzing ${targets[$i]} ended"
        tail -n 20 "$fuzz/fuzz-${targets[$i]}.log"
    done
    ((failed == 0)) || {
        echo "A fuzzer found a failing input: see $fuzz/fuzz-*.log" >&2
        exit 1
    }
    say "All tests passed"
}

# The demo: the real window over a throwaway home with a stand-in patch, service manager and
# editor. Its throwaway files live in build/demo-home, outside every build tree; nothing outside
# it is touched.
demo_root="$build_root/demo-home"

demo_editor() {
    # A stand-in editor: any process named Antigravity counts as the editor running, unless its
    # executable's name holds "corvella" (Corvella's own processes never count).
    local editor pidfile="$demo_root/editor.pid"
    editor="/tmp/antigravity-standin-$(id -u)/Antigravity"
    case "${1:-}" in
    start)
        mkdir -p "$(dirname "$editor")" "$demo_root"
        cp /bin/sleep "$editor"
        "$editor" infinity >/dev/null 2>&1 &
        echo $! >"$pidfile"
        say "Stand-in editor started (pid $(cat "$pidfile"))"
        ;;
    stop)
        if [[ -f $pidfile ]]; then
            kill "$(cat "$pidfile")" 2>/dev/null || true
            rm -f "$pidfile"
        fi
        say "Stand-in editor stopped"
        ;;
    *)
        echo "usage: $0 demo-editor start|stop" >&2
        exit 2
        ;;
    esac
}

run_demo() {
    install_missing "${packages[@]}"
    local dir="$build_root/demo"
    configure_and_build "$dir" RelWithDebInfo -DBUILD_TESTING=OFF
    demo_editor stop >/dev/null
    rm -rf "$demo_root"
    mkdir -p "$demo_root"
    if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
        say "Demo home: $demo_root/home. Start and stop the stand-in editor from another terminal:"
        say "  $0 demo-editor start    /    $0 demo-editor stop"
        exec "$dir/bin/corvella-demo" "$demo_root"
    fi
    install_missing "${screenshot_packages[@]}" xdotool
    say "No display found: touring the demo under Xvfb, with a picture of every step"
    xvfb-run -a -s '-screen 0 640x560x24' "$here/demo/tour.sh" "$dir/bin/corvella-demo" "$demo_root" "$0"
}

# The benchmarks, each against a floor measured in the same run, in a Release build of their own.
# The table goes to the terminal and to build/bench/bench-results.md.
run_bench() {
    install_missing "${packages[@]}"
    local dir="$build_root/bench"
    configure_and_build "$dir" Release -DCORVELLA_BENCH=ON -DBUILD_TESTING=OFF
    local results="$dir/bench-results.md"
    say "Running the benchmarks (about 4 minutes; the idle measurement alone takes ${CORVELLA_BENCH_IDLE_SECONDS:-60} s)"
    {
        echo "Run $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start."
        echo
        echo "| Benchmark | Measured: median [p10–p90] | Floor: median [p10–p90] | Ratio: median [p10–p90] | Target | Met |"
        echo "|---|---|---|---|---|---|"
        "$dir/bin/bench_control"
        "$dir/bin/bench_keeper"
        "$dir/bin/bench_launch" --launches "${CORVELLA_BENCH_LAUNCHES:-15}" \
            --idle-seconds "${CORVELLA_BENCH_IDLE_SECONDS:-60}"
    } | tee "$results.partial"
    mv "$results.partial" "$results"
    say "Results: $results"
}

case "${1:-}" in
run) run_app ;;
test) run_tests ;;
bench) run_bench ;;
demo) run_demo ;;
demo-editor) demo_editor "${2:-}" ;;
*)
    echo "usage: $0 run|test|bench|demo|demo-editor start|stop" >&2
    exit 2
    ;;
esac
