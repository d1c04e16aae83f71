#!/usr/bin/env bash
# Sets up a Debian 12 machine for Corvella, builds it and starts it or runs its tests.
#   ./corvella.sh run     install what is missing, build, start the app
#   ./corvella.sh test    install what is missing, build, run every test
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${CORVELLA_BUILD_DIR:-$here/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-declarative-dev libgl-dev
    qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls
    qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
    qml6-module-qtqml-workerscript qml6-module-qttest qml6-module-qtquick-shapes
    qt6-qpa-plugins
    fonts-noto-cjk fonts-noto-color-emoji
    nodejs
    xvfb
)
# Only for the screenshot the run command takes on a machine without a display.
screenshot_packages=(x11-apps imagemagick)

say() { printf '\033[1m==> %s\033[0m\n' "$*"; }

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

configure_and_build() {
    local dir="$1" type="$2"
    shift 2
    local generator=()
    command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        say "Configuring $dir"
        cmake -S "$here" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" "$@"
    fi
    say "Building $dir"
    # shellcheck disable=SC2086
    cmake --build "$dir" --parallel "$jobs" ${build_targets:+--target $build_targets}
}

run_app() {
    install_missing "${packages[@]}" "${screenshot_packages[@]}"
    configure_and_build "$build" RelWithDebInfo
    if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
        exec "$build/bin/corvella"
    fi
    # No display here: show the window on a virtual one and save a picture of it once it has
    # drawn its first state.
    local shot="$build/corvella-screenshot.png"
    rm -f "$shot"
    say "No display found: starting Corvella under Xvfb"
    xvfb-run -a -s '-screen 0 640x560x24' bash -c '
        app_binary=$1 shot=$2
        raw="${shot%.png}.xwd"
        "$app_binary" & app=$!
        trap "kill $app 2>/dev/null; wait $app 2>/dev/null; rm -f \"$raw\"" EXIT
        # The window counts as drawn once its picture holds more than a few colours.
        for _ in $(seq 150); do
            kill -0 $app 2>/dev/null || { echo "Corvella ended before showing its window" >&2; exit 1; }
            if xwd -name Corvella -silent -out "$raw" 2>/dev/null && convert "xwd:$raw" "$shot" 2>/dev/null &&
                (($(convert "$shot" -format %k info: 2>/dev/null || echo 0) > 16)); then
                exit 0
            fi
            sleep 0.2
        done
        echo "Corvella showed no window within 30 s" >&2
        exit 1' _ "$build/bin/corvella" "$shot"
    say "Screenshot of the window: $shot"
}

# The sanitizer and fuzzing builds need clang's runtimes.
test_packages=(clang libclang-rt-14-dev)

run_ctest() {
    local dir="$1"
    shift
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" --timeout 900 "$@")
}

run_tests() {
    install_missing "${packages[@]}" "${test_packages[@]}"

    configure_and_build "$build" Debug
    say "Running the tests"
    run_ctest "$build"

    # The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
    local asan="$build-asan"
    configure_and_build "$asan" Debug -DCORVELLA_SANITIZE=address,undefined
    say "Running the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
        LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_ctest "$asan"

    # The control tests under ThreadSanitizer: they are where the threads are.
    local tsan="$build-tsan"
    build_targets=control_tests configure_and_build "$tsan" Debug -DCORVELLA_SANITIZE=thread
    say "Running the control tests under ThreadSanitizer"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/sanitizers/tsan.supp" \
        run_ctest "$tsan" -L control

    # A short bounded run of each fuzzer over the committed seeds; longer runs: see the README.
    local fuzz="$build-fuzz"
    CXX=clang++ build_targets="fuzz_doctorreport fuzz_userconfig" \
        configure_and_build "$fuzz" Debug -DCORVELLA_FUZZ=ON -DBUILD_TESTING=OFF
    local seconds="${CORVELLA_FUZZ_SECONDS:-60}"
    for target in doctorreport userconfig; do
        say "Fuzzing $target for ${seconds}s"
        local scratch="$fuzz/corpus-$target"
        mkdir -p "$scratch"
        "$fuzz/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=1 "$scratch" "$here/tests/fuzz/corpus/$target"
    done
    say "All tests passed"
}

case "${1:-}" in
run) run_app ;;
test) run_tests ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
