#!/usr/bin/env bash
# The Debian packages made by cpack from this build: lintian finds no error or warning in
# them; installed and removed with dpkg they leave nothing behind; each
# package depends on the package of every shared library its programs and libraries need
# (the project's own with the exact version); unpacked into a fresh root, qxtool answers
# --version, a query and a print from there, and the consumer project builds against the
# development package.
source "$(dirname "$0")/common.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/deps package"
done

debs=$scratch/debs
run "$scratch/cpack.log" cpack --config "$QX_BUILD_DIR/CPackConfig.cmake" -B "$debs"
shopt -s nullglob
files=("$debs"/*.deb)
((${#files[@]} > 0)) || fail "cpack made no package"

# lintian: neither an error nor a warning. The packages of a build for another prefix than
# /usr keep its plain lib/ (scripts/package's, made for /usr, use the multiarch directory),
# where lintian warns that pkg-config cannot find them for cross-compiling.
suppress=()
[[ $QX_LIBDIR == lib/*-* ]] || suppress=(--suppress-tags pkg-config-unavailable-for-cross-compilation)
if ! lintian --fail-on error,warning --tag-display-limit 0 "${suppress[@]}" "${files[@]}" \
        >"$scratch/lintian.log" 2>&1; then
    grep '^[EW]:' "$scratch/lintian.log" >&2 || cat "$scratch/lintian.log" >&2
    fail "lintian reports errors or warnings"
fi

# Which package holds each of the project's own sonames.
declare -A ours=() version=() depends=()
for deb in "${files[@]}"; do
    pkg=$(dpkg-deb -f "$deb" Package)
    version[$pkg]=$(dpkg-deb -f "$deb" Version)
    depends[$pkg]=$(dpkg-deb -f "$deb" Depends)
    [[ ${version[$pkg]} == "$QX_VERSION" ]] || fail "$pkg: version ${version[$pkg]}"
    mkdir -p "$scratch/each/$pkg"
    dpkg-deb -x "$deb" "$scratch/each/$pkg"
    while IFS= read -r so; do
        ours[$(basename "$so")]=$pkg
    done < <(find "$scratch/each/$pkg" -name 'lib*.so.*' -type f)
done
for lib in "${!ours[@]}"; do
    soname=$(readelf -d "$(find "$scratch/each/${ours[$lib]}" -name "$lib")" |
             sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    ours[$soname]=${ours[$lib]}
done

# depends_on PKG NEEDED: PKG's Depends name the package NEEDED.
depends_on() {
    local name
    for name in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"${depends[$1]}"); do
        [[ $name == "$2" ]] && return 0
    done
    return 1
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A holder=()  # soname -> the installed package that holds it
for pkg in "${!depends[@]}"; do
    while IFS= read -r elf; do
        while IFS= read -r needed; do
            if [[ -n ${ours[$needed]:-} ]]; then
                [[ ${ours[$needed]} == "$pkg" ]] && continue
                dep=${ours[$needed]}
                grep -qF "$dep (= $QX_VERSION)" <<<"${depends[$pkg]}" ||
                    fail "$pkg: ${elf#"$scratch"/each/} needs $needed but Depends is '${depends[$pkg]}'"
                continue
            fi
            if [[ -z ${holder[$needed]:-} ]]; then
                for dir in /lib/$multiarch /usr/lib/$multiarch /lib /usr/lib; do
                    holder[$needed]=$(dpkg -S "$dir/$needed" 2>/dev/null | sed -n '1s/:.*//p' || true)
                    [[ -n ${holder[$needed]} ]] && break
                done
            fi
            dep=${holder[$needed]}
            [[ -n $dep ]] || fail "$pkg: no installed package holds $needed"
            depends_on "$pkg" "$dep" ||
                fail "$pkg: ${elf#"$scratch"/each/} needs $needed ($dep) but Depends is '${depends[$pkg]}'"
        done < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    done < <(find "$scratch/each/$pkg" -type f -exec sh -c \
                 'head -c 4 "$1" | grep -q "ELF" && echo "$1"' _ {} \;)
done

# unpack_with_depends ROOT PKG: PKG and the project's packages it depends on, unpacked into
# ROOT, and nothing else of the project.
unpack_with_depends() {
    local root=$1 i dep pkg
    local want=("$2")
    for ((i = 0; i < ${#want[@]}; i++)); do
        for dep in $(sed 's/([^)]*)//g; s/,/ /g' <<<"${depends[${want[i]}]}"); do
            [[ -n ${depends[$dep]+set} && " ${want[*]} " != *" $dep "* ]] && want+=("$dep")
        done
    done
    for pkg in "${want[@]}"; do
        dpkg-deb -x "$debs/${pkg}_${QX_VERSION}_"*.deb "$root"
    done
}

# A fresh root with qxtool and the packages it depends on.
root=$scratch/root
unpack_with_depends "$root" qxtool
libdir=$(dirname "$(find "$root" -name 'libqxmodelbase.so.*' -type f)")
tool=("${clean_env[@]}" "$root/usr/bin/qxtool")
expect_output "qxtool $QX_VERSION" "${tool[@]}" --version
out=$("${tool[@]}" query drv 4157) || fail "qxtool query drv 4157: exit $?: $out"
grep -q 'DB_OK' <<<"$out" && grep -qw 130 <<<"$out" || fail "qxtool query drv 4157: '$out'"
run "$scratch/print.log" "${tool[@]}" print "$QX_SOURCE_DIR/tools/qxtool/example/example-page.png" \
    -o "$scratch/page.prn" --paper 4x6
[[ -s $scratch/page.prn ]] || fail "print wrote no job"
# The print library's package carries the ink models' profiles, and a job takes its media's.
"${tool[@]}" print "$QX_SOURCE_DIR/tools/qxtool/example/example-page.png" -o "$scratch/page.prn" \
    --paper 4x6 --media transparency --json >"$scratch/print.json" || fail "print --json: exit $?"
grep -q "\"outputProfile\": \"$root/usr/share/color/icc/qxcore/qxcore-film.icc\"" "$scratch/print.json" ||
    fail "the job took no packaged output profile: $(grep outputProfile "$scratch/print.json")"
run "$scratch/decode.log" "${tool[@]}" decode "$scratch/page.prn"

# The printer application's package carries the tone-table file of its calibration page, and
# the application, unpacked with what it depends on, finds it there.
if [[ -n ${depends[qxprinter]+set} ]]; then
    approot=$scratch/approot
    unpack_with_depends "$approot" qxprinter
    cmp "$QX_SOURCE_DIR/src/print/tables/qxtone40.tbl" "$approot/usr/share/qxcore/tables/qxtone40.tbl" ||
        fail "qxprinter: no tone-table file in /usr/share/qxcore/tables"
    check_printer_tables "$approot/usr/sbin/qxprinter" "$scratch/printer-app"
fi

# Installed with dpkg into a root of its own and removed again, the packages leave nothing
# behind: no file, and no package in the state "config-files" (rc), in which maintainer
# scripts or conffiles keep a removed package until it is purged. Debian's own packages that
# they depend on are not in that root.
dpkgroot=$scratch/dpkgroot
mkdir -p "$dpkgroot/var/lib/dpkg/updates" "$dpkgroot/var/lib/dpkg/info"
touch "$dpkgroot/var/lib/dpkg/status"
dpkg_in_root=(dpkg --root="$dpkgroot" --force-depends --force-not-root --log=/dev/null)
run "$scratch/dpkg-install.log" "${dpkg_in_root[@]}" --install "${files[@]}"
# shellcheck disable=SC2046  # the package names, word by word
run "$scratch/dpkg-remove.log" "${dpkg_in_root[@]}" --remove $(for deb in "${files[@]}"; do dpkg-deb -f "$deb" Package; done)
left=$(dpkg-query --admindir="$dpkgroot/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package}\n' | grep -v '^un' || true)
[[ -z $left ]] || fail "packages left after dpkg --remove:
$left"
left=$(find "$dpkgroot" -mindepth 1 -not -type d -not -path "$dpkgroot/var/lib/dpkg/*")
[[ -z $left ]] || fail "files left after dpkg --remove:
$left"

# The development package with the library packages, in a root of its own.
devroot=$scratch/devroot
for pkg in "${!depends[@]}"; do
    [[ $pkg == *-dev || $pkg == lib*[0-9] ]] && dpkg-deb -x "$debs/${pkg}_${QX_VERSION}_"*.deb "$devroot"
done
QX_LIBDIR=${libdir#"$root"/usr/}
build_consumer "$devroot/usr" "$scratch/consumer"
echo "packages: ${!depends[*]}: lintian clean, dependencies complete, qxtool and the consumer work"
