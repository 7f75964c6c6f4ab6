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
expect_output "qxtool $QX_VERSION" env LD_LIBRARY_PATH="$libdir" "$prefix/bin/qxtool" --version
[[ -f $prefix/share/man/man1/qxtool.1.gz ]] || fail "no manual page"
[[ -f $prefix/share/bash-completion/completions/qxtool ]] || fail "no bash completion"

# The printer application finds the tone-table file installed with it.
if [[ -n $QX_QXPRINTER ]]; then
    cmp "$QX_SOURCE_DIR/tools/qxtool/example/qxtone40.tbl" "$prefix/share/qxcore/tables/qxtone40.tbl" ||
        fail "no tone-table file in $prefix/share/qxcore/tables"
    check_printer_tables "$prefix/sbin/qxprinter" "$libdir" "$scratch/printer-app"
fi

build_consumer "$prefix" "$scratch/consumer"
echo "installed tree: libraries, headers, qxtool, the printer application's tables and the consumer (CMake and pkg-config) work"
