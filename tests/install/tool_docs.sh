#!/usr/bin/env bash
# The manual pages and qxtool's bash completion against the built programs: the pages format
# without a warning and document every subcommand and every option that --help lists; the
# completion offers the subcommands, options and values of the tool's own help; the README's
# examples of qxtool run.
source "$(dirname "$0")/common.sh"
tool=$QX_QXTOOL
page=$QX_SOURCE_DIR/tools/qxtool/qxtool.1

# The pages format cleanly.
for p in "$page" "$QX_SOURCE_DIR/apps/qxprinter/qxprinter.8"; do
    warnings=$(groff -man -ww -z "$p" 2>&1) || fail "groff: $warnings"
    [[ -z $warnings ]] || fail "groff warns about $p: $warnings"
done

# The printer application's page names every sub-command and option of its --help.
if [[ -n $QX_QXPRINTER ]]; then
    app_page=$(sed 's/\\-/-/g' "$QX_SOURCE_DIR/apps/qxprinter/qxprinter.8")
    app_help=$("$QX_QXPRINTER" --help 2>&1 || true)
    for word in $(sed -n '/^Sub-commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' <<<"$app_help") \
                $(sed -n '/^Options:/,/^$/s/^  \(-[a-z]\) .*/\1/p' <<<"$app_help"); do
        grep -qE -- "(^|[^a-z-])$word([^a-z-]|$)" <<<"$app_page" ||
            fail "qxprinter.8 does not document $word of qxprinter --help: update the manual page"
    done
fi

# Every subcommand has a section, and every option of its --help appears in that section.
plain=$(sed 's/\\-/-/g' "$page")
subs=$("$tool" --help | sed -n '/^Subcommands:/,/^$/{s/^  \([a-z][a-z0-9-]*\) .*/\1/p}')
[[ -n $subs ]] || fail "qxtool --help lists no subcommand"
for opt in $("$tool" --help | sed -n '/^Options:/,/^$/p' | grep -oE -- '--[a-z][a-z0-9-]*'); do
    [[ $opt == --help ]] && continue
    grep -qF -- "$opt" <<<"$plain" || fail "$page does not document qxtool $opt: update the manual page"
done
for sub in $subs; do
    section=$(awk -v s=".SS $sub" '$0 == s {on = 1; next} /^\.S[HS] / {on = 0} on' <<<"$plain")
    [[ -n $section ]] || fail "$page has no section for the subcommand $sub"
    for opt in $("$tool" "$sub" --help | sed -n '/^Options:/,$p' | grep -oE -- '(^|[ ,])--?[a-z][a-z0-9-]*' |
                 grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u); do
        [[ $opt == -h || $opt == --help ]] && continue
        grep -qE -- "(^|[^a-z-])$opt([^a-z0-9-]|$)" <<<"$section" ||
            fail "$page: the section of $sub does not document $opt: update the manual page"
    done
done

# The completion, with the built tool as the one on PATH.
cd "$scratch"
touch page.prn page.png
PATH=$(dirname "$tool"):$PATH
# shellcheck source=/dev/null
source "$QX_SOURCE_DIR/tools/qxtool/qxtool.bash"
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _qxtool
    echo "${COMPREPLY[*]}"
}
failures=0
# line: the words typed (the last one being completed, "" for none) | the offers expected
while IFS='|' read -r typed want; do
    [[ -z $typed ]] && continue
    read -ra words <<<"$typed"
    [[ $typed == *" " ]] && words+=("")
    got=$(complete_words "${words[@]}")
    if [[ $(tr ' ' '\n' <<<"$got" | sort | xargs) != $(tr ' ' '\n' <<<"$want" | sort | xargs) ]]; then
        echo "completion of '$typed': got '$got', want '$want'" >&2
        failures=$((failures + 1))
    fi
done <<'CASES'
qxtool pr|print printer-data
qxtool --ver|--version
qxtool query |root drv lm mnt pa sm
qxtool query d|drv
qxtool query drv 4157 --js|--json
qxtool query drv 4157 --as co|commands colour-records
qxtool query --printer p1 drv 4157 --tr|--tree
qxtool decode page.prn --ring-size |1 10 19
qxtool printer-data p1 |get set list
qxtool maintenance noz|nozzle-check
qxtool maintenance cleaning dry-level-5 power|power-off
qxtool print page.png -o page.p|page.png page.prn
qxtool print page.png --quality |fast high fine normal draft
qxtool print page.png --paper let|letter
qxtool print page.png --scaling |auto fit fill none
qxtool print page.png --intent |perceptual relative saturation absolute
qxtool print page.png --colour |colour basic auto mono
qxtool print page.png --media photo-|photo-2 photo-3 photo-4
qxtool print page.png --threads |
qxtool calibrate --key|--key1 --key2 --key3 --key4
CASES
((failures == 0)) || fail "$failures completion cases"

# The README's examples of qxtool run as they stand, each line on its own, with the example
# page under the pictures' names.
mkdir -p "$scratch/readme"
cd "$scratch/readme"
cp "$QX_SOURCE_DIR/tools/qxtool/example/example-page.png" photo.jpg
cp photo.jpg page.png
examples=$(awk '/^## qxtool/ {on = 1} on && /^```sh/ {block = 1; next} block && /^```/ {exit} block' \
           "$QX_SOURCE_DIR/README.md")
[[ -n $examples ]] || fail "README.md: no block of qxtool examples under '## qxtool'"
while IFS= read -r line; do
    out=$(bash -o pipefail -c "$line" 2>&1) || fail "README.md's example '$line' fails: $(tail -3 <<<"$out")"
done <<<"$examples"
echo "manual page and completion cover qxtool's subcommands and options; the README's examples run"
