#!/usr/bin/env bash
# cmake --install into a scratch prefix: every file under it, versioned libraries with their SONAME, the public
# headers and nothing else under include/, and a consumer project built against the tree with
# its CMake package and with pkg-config.
source "$(dirname "$0")/common.sh"
prefix=$scratch/prefix
run "$scratch/install.log" cmake --install "$QX_BUILD_DIR" --prefix "$prefix"
libdir=$prefix/$QX_LIBDIR

# Nothing is installed outside the prefix.
outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$scratch/install.log" | grep -v "^$prefix/" || true)
[[ -z $outside ]] || fail "installed outside the prefix $prefix:
$outside"

# Each library: libqxNAME.so.VERSION with SONAME libqxNAME.so.MAJOR, and the link for -l.
for name in modelbase calibrate rasterout $QX_EXTRA_LIBRARIES; do
    so=$libdir/libqx$name.so
    [[ -f $so.$QX_VERSION && ! -L $so.$QX_VERSION ]] || fail "no $so.$QX_VERSION"
    soname=$(readelf -d "$so.$QX_VERSION" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ $soname == "libqx$name.so.${QX_VERSION%%.*}" ]] || fail "$so.$QX_VERSION: SONAME '$soname'"
    [[ $(readlink "$libdir/$soname") == "libqx$name.so.$QX_VERSION" ]] || fail "no link $soname"
    [[ -L $so ]] || fail "no link $so"
done
# No library under the plain names, which other packages may own.
for name in modelbase calibrate rasterout; do
    [[ ! -e $libdir/lib$name.so ]] || fail "$libdir/lib$name.so installed"
done

# The public headers are exactly the include/qxcore folders of the sources: the one the
# libraries share and each library's own.
want=$({ (cd "$QX_SOURCE_DIR/include" && find qxcore -name '*.h')
         cd "$QX_SOURCE_DIR/src" && for d in $QX_HEADER_DIRS; do
             (cd "$d/include" && find qxcore -name '*.h'); done; } | sort)
have=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
[[ $want == "$have" ]] || fail "installed headers differ from the public ones:
$(diff <(echo "$want") <(echo "$have"))"

[[ -x $prefix/bin/qxtool ]] || fail "no qxtool"
expect_output "qxtool $QX_VERSION" "${clean_env[@]}" "$prefix/bin/qxtool" --version
[[ -f $prefix/share/man/man1/qxtool.1.gz ]] || fail "no manual page"
[[ -f $prefix/share/bash-completion/completions/qxtool ]] || fail "no bash completion"

# The printer application finds the tone-table file installed with it.
if [[ -n $QX_QXPRINTER ]]; then
    cmp "$QX_SOURCE_DIR/src/print/tables/qxtone40.tbl" "$prefix/share/qxcore/tables/qxtone40.tbl" ||
        fail "no tone-table file in $prefix/share/qxcore/tables"
    check_printer_tables "$prefix/sbin/qxprinter" "$scratch/printer-app"
fi

# Installed with DESTDIR under another prefix, the tree runs where it lies, away from the
# prefix it was made for, with a clean environment: qxtool prints and decodes, and the CUPS
# filters turn a raster page and a command file into jobs through cupsfilter with the tree's
# own filter directory as CUPS's server directory.
run "$scratch/destdir.log" env DESTDIR="$scratch/dest" cmake --install "$QX_BUILD_DIR" --prefix /qx-elsewhere
tree=$scratch/dest/qx-elsewhere
cd "$scratch"
run "$scratch/tree-print.log" "${clean_env[@]}" "$tree/bin/qxtool" print \
    "$QX_SOURCE_DIR/tools/qxtool/example/example-page.png" -o tree.prn --paper 4x6
run "$scratch/tree-decode.log" "${clean_env[@]}" "$tree/bin/qxtool" decode tree.prn
# The job went through the ink model's profile installed beside the library.
"${clean_env[@]}" "$tree/bin/qxtool" print "$QX_SOURCE_DIR/tools/qxtool/example/example-page.png" \
    -o tree.prn --paper 4x6 --media plain --json >tree-print.json || fail "print --json: exit $?"
grep -q "\"outputProfile\": \"$tree/share/color/icc/qxcore/qxcore-plain-paper.icc\"" tree-print.json ||
    fail "the job took no installed output profile: $(grep outputProfile tree-print.json)"
filter=$(find "$tree" -name rastertoqx -type f)
if [[ -n $filter ]]; then
    for tool in cupsfilter gs; do
        command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/deps cups"
    done
    ppd=$(find "$tree" -name qxcore.ppd)
    printf 'ServerBin %s\nTempDir %s\n' "$(dirname "$(dirname "$filter")")" "$scratch" >cups-files.conf
    cupsfilter=("${clean_env[@]}" cupsfilter -c cups-files.conf -p "$ppd" -e -m printer/qx)
    printf '%%!PS\n<< /PageSize [288 432] >> setpagedevice\n1 0 0 setrgbcolor 0 216 288 216 rectfill\nshowpage\n' >page.ps
    run "$scratch/gs.log" gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=cups -r600 -dcupsColorSpace=1 \
        -dcupsBitsPerColor=8 -sOutputFile=page.ras page.ps
    "${cupsfilter[@]}" -i application/vnd.cups-raster -o PageSize=4x6 page.ras >raster.prn 2>raster.log ||
        fail "rastertoqx of $tree through cupsfilter: exit $?: $(tail -5 raster.log)"
    run "$scratch/raster-decode.log" "${clean_env[@]}" "$tree/bin/qxtool" decode raster.prn
    grep -q '^sheet 1: .* lines with data K 0 Y [1-9]' raster-decode.log ||
        fail "the raster page's job holds no red sheet: $(tail -2 raster-decode.log)"
    printf '#CUPS-COMMAND\nPrintSelfTestPage\n' >check.cmd
    "${cupsfilter[@]}" -i application/vnd.cups-command check.cmd >command.prn 2>command.log ||
        fail "commandtoqx of $tree through cupsfilter: exit $?: $(tail -5 command.log)"
    run "$scratch/maintenance.log" "${clean_env[@]}" "$tree/bin/qxtool" maintenance nozzle-check -o check.prn
    cmp check.prn command.prn || fail "commandtoqx's nozzle check differs from qxtool maintenance's"
fi
if [[ -n $QX_QXPRINTER ]]; then
    check_printer_tables "$tree/sbin/qxprinter" "$scratch/tree-printer-app"
fi
cd - >/dev/null

build_consumer "$prefix" "$scratch/consumer"
echo "installed tree: libraries, headers, qxtool, the CUPS filters, the printer application's tables (run from the tree, also installed with DESTDIR, with a clean environment) and the consumer (CMake and pkg-config) work"
