#!/usr/bin/env bash
# Checks the README and docs/ of the source tree:
#  - the README is at most 250 lines and links every file of docs/;
#  - every relative link of theirs names a file that exists and, with a
#    #fragment, a heading of that file;
#  - every fenced code block right after a line "<!-- from examples/<file> -->"
#    appears, line for line, in that file, so that a quoted example cannot
#    drift from the example the SDK installs.
# Usage: check_docs.sh <source dir>
set -euo pipefail
cd "$1"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

lines=$(wc -l <README.md)
[ "$lines" -le 250 ] || fail "README.md has $lines lines, more than 250"
pages=(README.md docs/*.md)

# Every heading's fragment: lower case, punctuation dropped, spaces as hyphens.
declare -A anchors=()
while IFS= read -r anchor; do
  anchors[$anchor]=1
done < <(awk '/^```/ { code = !code; next }
  !code && /^#+ / {
    s = tolower($0); sub(/^#+ /, "", s); gsub(/[^a-z0-9 _-]/, "", s); gsub(/ /, "-", s)
    print FILENAME "#" s
  }' "${pages[@]}")

for page in "${pages[@]}"; do
  dir=$(dirname "$page")
  # Links outside code: [text](target), the target relative, without a scheme.
  while IFS= read -r target; do
    case $target in
      *://* | mailto:*) continue ;;
    esac
    file=${target%%#*}
    fragment=
    [[ $target == *'#'* ]] && fragment=${target#*#}
    if [ -z "$file" ]; then
      file=$page
    else
      file=$dir/$file
    fi
    if [ ! -e "$file" ]; then
      fail "$page links $target: no such file"
    elif [ -n "$fragment" ] && [ -z "${anchors[$(realpath --relative-to=. "$file")#$fragment]:-}" ]; then
      fail "$page links $target: no such heading"
    fi
  done < <(awk '/^```/ { code = !code; next } !code' "$page" | grep -o '\](\([^)]*\))' | sed 's/^](\(.*\))$/\1/')
done

for doc in docs/*.md; do
  grep -qF "]($doc" README.md || fail "README.md does not link $doc"
done

# Quoted blocks: each written to a file of its own, then looked for in its source.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quotes=0
for page in "${pages[@]}"; do
  awk -v out="$work/q" -v page="$page" '
    state == 0 && /^<!-- from examples\/[^ ]+ -->$/ { source = $3; state = 1; next }
    state == 1 && /^```/ { n++; file = out n; print page "\t" source > (file ".source"); state = 2; next }
    state == 1 { print page ": a quote of " source " without its code block" > "/dev/stderr"; exit 1 }
    state == 2 && /^```/ { close(file); state = 0; next }
    state == 2 { print > file }
  ' "$page" || fail "$page: a quote marker not followed by a code block"
  for s in "$work"/q*.source; do
    [ -e "$s" ] || continue
    IFS=$'\t' read -r from source <"$s"
    block=${s%.source}
    quotes=$((quotes + 1))
    if [ ! -f "$source" ]; then
      fail "$from quotes $source: no such file"
    elif [ ! -s "$block" ]; then
      fail "$from quotes $source: an empty block"
    else
      text=$'\n'$(cat "$source")$'\n'
      quoted=$'\n'$(cat "$block")$'\n'
      [[ $text == *"$quoted"* ]] || fail "$from quotes $source with lines that are not in it: $(head -n 1 "$block")"
    fi
    rm -f "$s" "$block"
  done
done
[ "$quotes" -ge 3 ] || fail "only $quotes code blocks quoted from examples/"

[ "$failures" = 0 ] || exit 1
echo "docs: $lines README lines, $quotes quoted blocks, links checked"
