#!/usr/bin/env bash
# Runs the example host against one library on trees made here and checks what it prints: the
# catalog, the save and the asynchronous load, and the tree of categories, recency classes and
# files, with every regular file (and every link to one) listed once under its own path. The trees:
# ten categories, too few categories for a category level, a catalog whose saved file passes the
# loader's 8 KiB buffer, links (loops, files inside and outside the tree, a directory) beside
# directories named build and .git, sparse files of 3 and 5 GiB, files dated ahead of now, names
# with control characters, a bind mount of a directory below itself, and the project's own tree by
# default. Then the saved file alone and saved again elsewhere, also through a link, saves that fail
# past a limit on the size of files, a catalog that an earlier version of the example saved, a cut
# one, damaged ones, an adb that is no catalog, files that are no adb, a FIFO, a device, paths that
# cannot be read and saves that cannot be written: into a pipe its reader leaves, with a flush that
# fails, interrupted (and interrupted once the rename is done); output whose reader leaves early.
# Then saves to what is no regular file, output that cannot be written, scripts/example.sh run from
# elsewhere, the library the example loads by default and command lines it refuses. Every run fails
# on a failed check that the library reports on standard error, and on one that does not end within
# a minute.
# Usage: check_file_catalog.sh <file_catalog> <library> <save shim> <the build's own library>
set -euo pipefail
example=$(realpath "$1")  # also run from other directories
export PMR_LIBRARY=$2
shim=$3
own=$4
source "$(dirname "$0")/common.sh"

# run <name> <argument...>: runs the example (through the command in $within, when set) with its
# output in $work/<name>.out and .err and answers its exit status.
within=()
run() {
    local name=$1 status=0
    shift
    timeout 60 "${within[@]}" "$example" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
        status=$?
    [ "$status" -ne 124 ] || fail "$name: the example did not end within a minute" "$work/$name.err"
    if grep -q "^At line" "$work/$name.err"; then
        fail "$name: the library reported a failed check" "$work/$name.err"
    fi
    return $status
}

# The paths of the files a run listed, sorted.
listed() { sed -nE 's/^ +(.*)  [0-9]+ bytes?$/\1/p' "$work/$1.out" | sort; }

# Every regular file below a directory and every link to one, sorted; the directories named after
# the first argument are left out.
files_below() {
    local dir=$1
    shift
    local prune=(-false)
    for p in "$@"; do prune+=(-o -path "./$p"); done
    (cd "$dir" && find . \( "${prune[@]}" \) -prune -o -xtype f -printf '%P\n' 2>/dev/null || true) |
        sort
}

# expect_tree <run name> <dir>: catalogs the directory and compares the tree it prints with
# standard input.
expect_tree() {
    run "$1" "$2" -o "$work/$1.adb" || fail "catalog of $2" "$work/$1.err"
    diff - <(sed -n '4,$p' "$work/$1.out") || fail "tree of $2"
}

expect_every_file() {  # expect_every_file <run name> <dir> [left-out path...]
    local name=$1
    shift
    diff <(files_below "$@") <(listed "$name") >"$work/$name.diff" ||
        fail "$name: not every file listed once" "$work/$name.diff"
}

now=$(date +%s)
month_start=$(date -d "$(date +%Y-%m-01)" +%s)
older=$(date -d 2001-01-01 +%s)
make() {  # make <path> <size> <mtime>
    mkdir -p "$(dirname "$1")"
    head -c "$2" /dev/zero | tr '\0' x >"$1"
    touch -d "@$3" "$1"
}
# On the first of the month the start of the month is today.
this_month="this month"
[ "$(date +%d)" = 01 ] && this_month="today"

# Twelve files in ten categories: enough for the category level to split by category.
ten=$work/ten
make "$ten/a.c" 7 "$now"
make "$ten/b.c" 10 "$older"
make "$ten/c.h" 3 "$month_start"
make "$ten/d.txt" 1 "$now"
make "$ten/e.md" 2 "$now"
make "$ten/f.sh" 3 "$older"
make "$ten/g.py" 4 "$now"
make "$ten/h.json" 5 "$now"
make "$ten/i.html" 6 "$now"
make "$ten/j.css" 7 "$now"
make "$ten/k" 8 "$older"
make "$ten/sub/l.h" 9 "$older"
ten_tree() {
    cat <<TREE
levels: category, recency
c
  today
    a.c  7 bytes
  older
    b.c  10 bytes
h
  $this_month
    c.h  3 bytes
  older
    sub/l.h  9 bytes
TREE
    cat <<'TREE'
txt
  today
    d.txt  1 byte
md
  today
    e.md  2 bytes
sh
  older
    f.sh  3 bytes
py
  today
    g.py  4 bytes
json
  today
    h.json  5 bytes
html
  today
    i.html  6 bytes
css
  today
    j.css  7 bytes
(none)
  older
    k  8 bytes
TREE
}

# 12 files, 10 categories, 3 classes and the 5 roots of the two semantics.
run ten "$ten" -o "$work/ten.adb" || fail "catalog of a directory" "$work/ten.err"
sed -n 1p "$work/ten.out" | grep -qx "catalog of $ten: 12 files in 10 categories" ||
    fail "catalog line" "$work/ten.out"
sed -n 2p "$work/ten.out" |
    grep -qE "^saved to $work/ten.adb through the compressing filter: [0-9]+ bytes in [0-9.]+ ms$" ||
    fail "save line" "$work/ten.out"
sed -n 3p "$work/ten.out" |
    grep -qE "^loaded $work/ten.adb through the asynchronous loader: 30 nodes in [0-9.]+ ms$" ||
    fail "load line" "$work/ten.out"
diff <(ten_tree) <(sed -n '4,$p' "$work/ten.out") || fail "tree of the directory"
# Through the compressing filter no stored text shows in the file as it stands.
if grep -q "sub/l.h" "$work/ten.adb"; then fail "the saved file is not compressed"; fi

run saved "$work/ten.adb" || fail "catalog of a saved file" "$work/saved.err"
sed -n 1p "$work/saved.out" |
    grep -qE "^loaded $work/ten.adb through the asynchronous loader: 30 nodes in [0-9.]+ ms$" ||
    fail "load line of a saved file" "$work/saved.out"
diff <(ten_tree) <(sed -n '2,$p' "$work/saved.out") || fail "tree of the saved file"

# The saved file saved again elsewhere holds the same catalog.
run resave "$work/ten.adb" -o "$work/resaved.adb" ||
    fail "a saved file saved again" "$work/resave.err"
sed -n 2p "$work/resave.out" |
    grep -qE "^saved to $work/resaved.adb through the compressing filter: [0-9]+ bytes in [0-9.]+ ms$" ||
    fail "save line of a saved file" "$work/resave.out"
diff <(ten_tree) <(sed -n '3,$p' "$work/resave.out") || fail "tree of the saved file saved again"
run resaved "$work/resaved.adb" || fail "catalog saved again" "$work/resaved.err"
diff <(ten_tree) <(sed -n '2,$p' "$work/resaved.out") || fail "tree of the catalog saved again"

# A catalog saved by an earlier version of the example keeps its sizes as Ints.
run earlier "$(dirname "$0")/earlier_catalog.adb" || fail "an earlier catalog" "$work/earlier.err"
diff <(sed -n '2,$p' "$work/earlier.out") - <<'TREE' || fail "tree of an earlier catalog"
levels: recency
older
  one.txt  1 byte
  two.md  5 bytes
TREE

# Too few categories for a category level: the tree goes by recency alone.
small=$work/small
make "$small/one.txt" 1 "$now"
make "$small/two.txt" 2 "$older"
make "$small/sub/three.txt" 3 "$older"
run small "$small" -o "$work/small.adb" || fail "catalog of a small directory" "$work/small.err"
sed -n 1p "$work/small.out" | grep -qx "catalog of $small: 3 files in 1 category" ||
    fail "catalog line of a small directory" "$work/small.out"
diff <(sed -n '4,$p' "$work/small.out") - <<'TREE' || fail "tree of a small directory"
levels: recency
today
  one.txt  1 byte
older
  sub/three.txt  3 bytes
  two.txt  2 bytes
TREE

# A thousand files in 13 categories: the saved file is larger than the loader's buffer, and the
# level shows nine categories and the others.
big=$work/big
mkdir -p "$big"
names=()
for i in $(seq 1000); do names+=("$big/f$i-$RANDOM$RANDOM.e$((i % 13))"); done
touch "${names[@]}"
run big "$big" -o "$work/big.adb" || fail "catalog of a thousand files" "$work/big.err"
[ "$(stat -c %s "$work/big.adb")" -gt 8192 ] || fail "the saved catalog fits the loader's buffer"
sed -n 4p "$work/big.out" | grep -qx "levels: category, recency" || fail "levels" "$work/big.out"
grep -qx "(other categories)" "$work/big.out" || fail "no other categories" "$work/big.out"
expect_every_file big "$big"
# Saves that fail past a limit on the size of files, each from a process where the limit's signal
# is at its default, so that it would end the run unless the example ignores it: each fails like
# any other, with its reason, and leaves the file it would replace whole and no file beside it.
# Over the catalog just loaded, to a new file, through a link, whose target is the file kept, and
# through a dangling link, whose end stays empty.
mkdir "$work/real"
cp "$work/small.adb" "$work/real/cat.adb"
ln -s real/cat.adb "$work/link.adb"
ln -s nowhere.adb "$work/dangling.adb"
cp "$work/big.adb" "$work/big.copy"
default_xfsz=(perl -e '$SIG{XFSZ} = "DEFAULT"; exec @ARGV or exit 127' --)
while IFS='|' read -r target kept copy; do
    status=0
    (ulimit -f 4 && within=("${default_xfsz[@]}") && run over "$work/big.adb" -o "$target") ||
        status=$?
    [ "$status" -eq 1 ] || fail "a save to $target past the file size limit: exit status $status" \
        "$work/over.err"
    grep -qxF "file_catalog: cannot write the new file beside $kept: File too large" \
        "$work/over.err" || fail "a save to $target past the file size limit: not its reason" \
        "$work/over.err"
    if [ -n "$copy" ]; then
        cmp -s "$kept" "$copy" || fail "a failed save to $target did not leave $kept whole"
    elif [ -e "$kept" ]; then
        fail "a failed save to $target left the file"
    fi
    [ -z "$(find "$work" -name '*.adb.??????')" ] ||
        fail "a failed save to $target left its file beside"
done <<CASES
$work/big.adb|$work/big.adb|$work/big.copy
$work/new.adb|$work/new.adb|
$work/link.adb|$work/real/cat.adb|$work/small.adb
$work/dangling.adb|$work/nowhere.adb|
CASES
# A save through a link that succeeds writes the link's end and leaves the link a link.
while IFS='|' read -r link text end; do
    run linked "$work/ten.adb" -o "$link" || fail "a save through $link" "$work/linked.err"
    [ -L "$link" ] && [ "$(readlink "$link")" = "$text" ] ||
        fail "a save through $link did not leave the link as it was"
    run target "$end" || fail "the end of $link saved to" "$work/target.err"
    diff <(ten_tree) <(sed -n '2,$p' "$work/target.out") || fail "tree of a catalog saved to $link"
done <<CASES
$work/link.adb|real/cat.adb|$work/real/cat.adb
$work/dangling.adb|nowhere.adb|$work/nowhere.adb
CASES

# Links are listed under their own path, links to directories are not followed, and entries that
# cannot be read are named; directories named build or .git below the top are walked.
links=$work/links
make "$links/real.c" 4 "$now"
make "$links/build/made.o" 5 "$now"
make "$links/sub/build/deep.c" 6 "$now"
make "$links/sub/.git/HEAD" 7 "$now"
make "$work/outside/shared.h" 8 "$now"
ln -s real.c "$links/link.c"
ln -s ../outside/shared.h "$links/out.h"
ln -s sub "$links/dirlink"
ln -s self "$links/self"
ln -s pong "$links/ping"
ln -s ping "$links/pong"
ln -s missing "$links/dangling"
# Root reads every directory, so only another user sees an unreadable one.
locked=$([ "$(id -u)" -ne 0 ] && echo "$links/locked" || true)
[ -z "$locked" ] || { mkdir "$locked" && chmod 000 "$locked"; }
run links "$links" -o "$work/links.adb" || fail "catalog of a tree with links" "$work/links.err"
expect_every_file links "$links"
for entry in self ping pong; do
    grep -qx "file_catalog: skipped $links/$entry: Too many levels of symbolic links" \
        "$work/links.err" || fail "the loop $entry is not named" "$work/links.err"
done
grep -qx "file_catalog: skipped $links/dangling: No such file or directory" "$work/links.err" ||
    fail "the dangling link is not named" "$work/links.err"
if [ -n "$locked" ]; then
    grep -qx "file_catalog: skipped $locked: Permission denied" "$work/links.err" ||
        fail "the unreadable directory is not named" "$work/links.err"
fi

# Sizes past what a 32-bit integer holds, listed whole; the files are sparse.
sizes=$work/sizes
mkdir -p "$sizes"
truncate -s 3G "$sizes/three.iso"
truncate -s 5G "$sizes/five.iso"
expect_tree sizes "$sizes" <<'TREE'
levels: recency
today
  five.iso  5368709120 bytes
  three.iso  3221225472 bytes
TREE

# A time ahead of now is today's, however far ahead.
future=$work/future
make "$future/now.txt" 1 "$now"
make "$future/soon.txt" 2 $((now + 2 * 86400))
make "$future/far.txt" 3 "$(date -d 2100-01-01 +%s)"
make "$future/past.txt" 4 "$older"
expect_tree future "$future" <<'TREE'
levels: recency
today
  far.txt  3 bytes
  now.txt  1 byte
  soon.txt  2 bytes
older
  past.txt  4 bytes
TREE

# Control characters in a name are printed escaped, one line per file; the backslash is escaped
# too, so that the catalog is seen to keep the real name and not its escaped form.
odd=$work/odd
make "$odd/new"$'\n'"line.txt" 1 "$now"
make "$odd/tab"$'\t'"bell"$'\a'".txt" 2 "$now"
make "$odd/back\\slash.txt" 3 "$now"
expect_tree odd "$odd" <<'TREE'
levels: recency
today
  back\\slash.txt  3 bytes
  new\nline.txt  1 byte
  tab\tbell\x07.txt  2 bytes
TREE

# A directory bind-mounted below itself is walked once; where it is reached again it is named
# and skipped. The mount lives in a mount namespace of the run's own, which ends with it.
loop=$work/loop
make "$loop/a.c" 1 "$now"
make "$loop/sub/b.c" 2 "$now"
mkdir "$loop/sub/again"
within=(unshare --mount --propagation private sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
    sh "$loop" "$loop/sub/again")
if "${within[@]}" true 2>/dev/null; then
    run loop "$loop" -o "$work/loop.adb" || fail "catalog of a bind-mounted loop" "$work/loop.err"
    diff <(printf '%s\n' a.c sub/b.c) <(listed loop) || fail "files of a bind-mounted loop"
    named="file_catalog: skipped $loop/sub/again: a file system loop: the same directory as $loop"
    grep -qxF "$named" "$work/loop.err" || fail "the loop is not named" "$work/loop.err"
else
    echo "skipped the bind-mounted loop: this machine does not let the test mount a directory"
fi
within=()

# The project's own tree, without what its builds, version control and fuzzing made.
run default -o "$work/default.adb" || fail "catalog of the project" "$work/default.err"
project=$(sed -nE '1s/^catalog of (.*): [0-9]+ files? in .*$/\1/p' "$work/default.out")
[ -d "$project" ] || fail "catalog line of the project" "$work/default.out"
expect_every_file default "$project" build .git fuzz/corpus

# Paths that are no catalog, each with its message and no abort.
size=$(stat -c %s "$work/ten.adb")
head -c $((size / 2)) "$work/ten.adb" >"$work/cut.adb"
flip() {  # flip <file> <offset> <byte in hex> <copy>: the copy with that byte set
    cp "$1" "$4"
    printf "\\x$3" | dd of="$4" bs=1 seek="$2" conv=notrunc status=none
}
# The compressed body begins after the header and the filter record, 16 bytes each: without its
# first byte it cannot be inflated at all.
flip "$work/ten.adb" 32 00 "$work/damaged.adb"
# A version past the library's own in the header, which may as well be damage.
flip "$work/ten.adb" 4 ff "$work/newer.adb"
# An empty adb as the library saves it: no semantics, so no catalog.
printf '%b' \
    '\xda\x7f\xa5\x69\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x00\x00\x00\x00\x01\x00\x00\x00\x38\xd2\xd3\x3a\x01\x00\x00\x00' \
    '\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x83\x00\x00\x00\x7d\xff\xff\xff\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x38\xd2\xd3\x3a\x00\x00\x00\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x38\xd2\xd3\x3a\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$work/empty.adb"
# Damage in that uncompressed adb's body: where it cannot be read, and where a record asks for a
# module this library does not have.
flip "$work/empty.adb" 16 01 "$work/unreadable.adb"
flip "$work/empty.adb" 106 01 "$work/unknown.adb"
echo "a few words" >"$work/short.txt"
head -c 200 /dev/zero | tr '\0' x >"$work/long.txt"
mkfifo "$work/fifo"
while IFS='|' read -r path message; do
    status=0
    run refused "$path" || status=$?
    [ "$status" -eq 1 ] || fail "$path: exit status $status, not 1" "$work/refused.err"
    grep -qxF "file_catalog: $message" "$work/refused.err" ||
        fail "$path: not the message '$message'" "$work/refused.err"
done <<CASES
$work/cut.adb|cannot load $work/cut.adb: the file ends too early (212)
$work/damaged.adb|cannot load $work/damaged.adb: the file is damaged (its compressed body cannot be read) (100)
$work/newer.adb|cannot load $work/newer.adb: written by a newer version of the library, or the file is damaged (202)
$work/unreadable.adb|cannot load $work/unreadable.adb: the file is damaged (its body cannot be read) (100)
$work/unknown.adb|cannot load $work/unknown.adb: it needs a module this library does not have, or the file is damaged (215)
$work/empty.adb|$work/empty.adb holds an adb, but no catalog: it has no category and recency semantics
$work/missing|$work/missing: No such file or directory
$links/self|$links/self: Too many levels of symbolic links
$work/short.txt|cannot load $work/short.txt: it is not a saved adb (212)
$work/long.txt|cannot load $work/long.txt: it is not a saved adb (201)
$work/fifo|$work/fifo is a FIFO: only a directory or a saved catalog is read
/dev/null|/dev/null is a character device: only a directory or a saved catalog is read
CASES

# Saves that cannot be written, each named with the step that failed and the system's reason.
cases="$work/missing/x.adb|cannot create a file beside $work/missing/x.adb: No such file or directory
$work|cannot open $work to write: Is a directory
/dev/full|cannot write to /dev/full: No space left on device
$work/fifo|cannot open $work/fifo to write: no process has the FIFO open for reading"
# A file that is there, in a directory where no file can be made.
if [ -f /proc/version ]; then
    cases="$cases
/proc/version|cannot create a file beside /proc/version: No such file or directory"
fi
# Root writes into every directory, so only another user sees a read-only one.
if [ "$(id -u)" -ne 0 ]; then
    mkdir "$work/readonly" && chmod 555 "$work/readonly"
    cases="$cases
$work/readonly/x.adb|cannot create a file beside $work/readonly/x.adb: Permission denied"
fi
while IFS='|' read -r target message; do
    status=0
    run unsaved "$small" -o "$target" || status=$?
    [ "$status" -eq 1 ] || fail "save to $target: exit status $status, not 1" "$work/unsaved.err"
    grep -qxF "file_catalog: $message" "$work/unsaved.err" ||
        fail "save to $target: not the message '$message'" "$work/unsaved.err"
done <<<"$cases"

# read_fifo <command...>: runs the command in the background, with the FIFO $work/pipe as its
# standard input opened before this returns, so that a writer that does not wait finds its reader.
# The pipe holds one page, so that a writer of more meets a reader that leaves early. Its write end
# is held here (descriptor 5) until end_fifo, so that the reader waits for the data instead of
# meeting the end at once.
mkfifo "$work/pipe"
read_fifo() {
    exec 3<>"$work/pipe" 5>"$work/pipe" 4<"$work/pipe" 3>&-
    perl -e 'fcntl(STDIN, 1031, 4096) or die "F_SETPIPE_SZ: $!\n"' <&4  # 1031: F_SETPIPE_SZ
    timeout 60 "$@" <&4 4<&- 5>&- &
    reader=$!
    exec 4<&-
}
end_fifo() {
    exec 5>&-
    wait "$reader" || fail "the reader of the pipe"
}

# A save into a pipe whose reader leaves fails with its reason instead of ending the run, and the
# line printed before it is kept: the reader takes ten bytes of a catalog larger than the pipe.
read_fifo dd bs=10 count=1 status=none of=/dev/null
status=0
run left "$big" -o "$work/pipe" || status=$?
end_fifo
[ "$status" -eq 1 ] ||
    fail "a save into a pipe its reader left: exit status $status" "$work/left.err"
grep -qxF "file_catalog: cannot write to $work/pipe: Broken pipe" "$work/left.err" ||
    fail "a save into a pipe its reader left: not its reason" "$work/left.err"
grep -qx "catalog of $big: 1000 files in 13 categories" "$work/left.out" ||
    fail "a save into a pipe its reader left: the catalog line is lost" "$work/left.out"

# A reader of standard output that leaves early ends the run quietly, as it ends find: nothing on
# standard error, and the status 0 or that of SIGPIPE. The reader takes ten bytes of a tree larger
# than the pipe.
read_fifo dd bs=10 count=1 status=none of=/dev/null
status=0
within=(sh -c "exec \"\$@\" >\"$work/pipe\"" sh)
run quiet "$big" -o "$work/quiet.adb" || status=$?
within=()
end_fifo
[ "$status" -eq 0 ] || [ "$status" -eq $((128 + 13)) ] ||
    fail "standard output whose reader left: exit status $status" "$work/quiet.err"
[ ! -s "$work/quiet.err" ] ||
    fail "standard output whose reader left: a word on standard error" "$work/quiet.err"

# A save to what is no regular file is not loaded back: the run says so, after the bytes it wrote.
# To a device, and to a FIFO whose reader keeps what it reads.
expect_unloaded() {  # expect_unloaded <target> <what it is>
    local bytes
    bytes=$(stat -c %s "$work/small.adb")
    run unloaded "$small" -o "$1" || fail "a save to $1" "$work/unloaded.err"
    sed -n 2p "$work/unloaded.out" |
        grep -qE "^saved to $1 through the compressing filter: $bytes bytes in [0-9.]+ ms$" ||
        fail "save line of a save to $1" "$work/unloaded.out"
    diff <(sed -n '3,$p' "$work/unloaded.out") <(echo "not loaded back: $1 is $2") ||
        fail "a save to $1 was loaded back"
}
expect_unloaded /dev/null "a character device"
read_fifo dd status=none of="$work/piped.adb"
expect_unloaded "$work/pipe" "a FIFO"
end_fifo
cmp -s "$work/piped.adb" "$work/small.adb" || fail "the reader of the pipe did not read the catalog"

# The save shim, preloaded by its name from a directory of its own: a path in LD_PRELOAD cannot
# hold a space. Under AddressSanitizer it comes before the sanitizer's runtime.
mkdir "$work/preload"
cp "$shim" "$work/preload/libsave_shim.so"
shimmed=(env LD_LIBRARY_PATH="$work/preload" LD_PRELOAD=libsave_shim.so
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")

# A save is on disk before it replaces the old file: the new file is flushed before the rename and
# its directory after it. A flush that fails fails the save: before the rename the old file stays.
within=("${shimmed[@]}" SAVE_SHIM_LOG="$work/calls")
run flushed "$ten" -o "$work/flushed.adb" || fail "a save with its calls logged" "$work/flushed.err"
diff <(printf '%s\n' "fsync file" rename "fsync directory") "$work/calls" ||
    fail "a save is not flushed around its rename"
while IFS='|' read -r failing message kept; do
    cp "$work/small.adb" "$work/flushed.adb"
    status=0
    within=("${shimmed[@]}" SAVE_SHIM_FAIL_FSYNC="$failing")
    run unflushed "$ten" -o "$work/flushed.adb" || status=$?
    [ "$status" -eq 1 ] || fail "a failed flush of the $failing: exit status $status" \
        "$work/unflushed.err"
    grep -qxF "file_catalog: $message" "$work/unflushed.err" ||
        fail "a failed flush of the $failing: not the message '$message'" "$work/unflushed.err"
    cmp -s "$work/flushed.adb" "$kept" || fail "a failed flush of the $failing left not $kept"
    [ -z "$(find "$work" -name '*.adb.??????')" ] ||
        fail "a failed flush of the $failing left its file beside"
done <<CASES
file|cannot flush the new file beside $work/flushed.adb to disk: Input/output error|$work/small.adb
directory|cannot flush the directory of $work/flushed.adb to disk, with the new file in place: Input/output error|$work/ten.adb
CASES

# SIGINT, SIGTERM or SIGHUP during a save ends the run as the signal would. Before the rename it
# removes the file written beside the target, and the old file stays whole; after it, during the
# flush of the directory, the new catalog stays in place and nothing more is removed. The shim holds
# the save at the step given, and says so, until the signal comes; the signals start at their
# default, which a background job's SIGINT is not.
mkfifo "$work/ready"
while IFS='|' read -r signal step kept; do
    cp "$work/small.adb" "$work/interrupted.adb"
    rm -f "$work/calls"
    exec 6<>"$work/ready"
    within=(perl -e '$SIG{INT} = $SIG{TERM} = $SIG{HUP} = "DEFAULT"; exec @ARGV or exit 127' --
        "${shimmed[@]}" SAVE_SHIM_PAUSE="$work/ready" SAVE_SHIM_PAUSE_AT="$step"
        SAVE_SHIM_LOG="$work/calls")
    # Standard error off: the shell's notice of a process the signal ended is no news here.
    run interrupted "$ten" -o "$work/interrupted.adb" 6<&- </dev/null 2>/dev/null &
    job=$!
    pid=
    read -r -t 60 -u 6 pid || true
    exec 6<&-
    what="SIG$signal during a save held at its $step"
    [ -n "$pid" ] || fail "$what: the save did not reach its $step" "$work/interrupted.err"
    kill -s "$signal" "$pid"
    status=0
    wait "$job" || status=$?
    [ "$status" -eq $((128 + $(kill -l "$signal"))) ] ||
        fail "$what: exit status $status" "$work/interrupted.err"
    cmp -s "$work/interrupted.adb" "$kept" || fail "$what did not leave $kept in place"
    [ -z "$(find "$work" -name '*.adb.??????')" ] || fail "$what left its file beside"
    if sed -n '/^rename$/,$p' "$work/calls" | grep -qx unlink; then
        fail "$what removed a name after the rename" "$work/calls"
    fi
done <<CASES
INT|write|$work/small.adb
TERM|write|$work/small.adb
HUP|write|$work/small.adb
INT|fsync directory|$work/ten.adb
CASES
within=()

# Output that cannot be written fails the run, with its reason: a full device, and standard output
# closed.
while IFS='|' read -r redirect reason; do
    status=0
    within=(sh -c "exec \"\$@\" $redirect" sh)
    run output "$work/ten.adb" || status=$?
    [ "$status" -eq 1 ] || fail "output $redirect: exit status $status" "$work/output.err"
    grep -qxF "file_catalog: cannot write to standard output: $reason" "$work/output.err" ||
        fail "output $redirect: not its reason" "$work/output.err"
done <<'CASES'
>/dev/full|No space left on device
>&-|Bad file descriptor
CASES
within=()

# scripts/example.sh, from a clone at a path with a space, run from another directory: the paths
# given are the caller's, and the default catalog stays in the clone. The clone stands in for one:
# its dependency check and cmake do nothing, and its example is this one.
clone="$work/a clone"
stand=$work/stand-ins
mkdir -p "$clone/scripts" "$clone/build/gcc-release/examples" "$stand" "$work/where I stand/mine"
cp -r "$(dirname "$0")/../../scripts/"{example.sh,lib} "$clone/scripts/"
for stand_in in "$clone/scripts/deps.sh" "$stand/cmake"; do
    printf '#!/bin/sh\n' >"$stand_in"
    chmod +x "$stand_in"
done
ln -s "$example" "$clone/build/gcc-release/examples/file_catalog"
make "$work/where I stand/mine/one.txt" 1 "$now"
while IFS='|' read -r saved arguments; do
    (cd "$work/where I stand" && PATH="$stand:$PATH" timeout 60 "$clone/scripts/example.sh" \
        $arguments >"$work/script.out" 2>"$work/script.err") ||
        fail "scripts/example.sh $arguments" "$work/script.err"
    run script "$saved" || fail "scripts/example.sh $arguments did not save to $saved"
done <<CASES
$clone/build/gcc-release/catalog.adb|mine
$work/where I stand/mine.adb|mine -o mine.adb
CASES

# Without PMR_LIBRARY the example loads the library of its own build; a library that cannot be
# loaded is named, with the variable.
within=(env -u PMR_LIBRARY)
run own "$small" -o "$work/own.adb" || fail "the example with its own library" "$work/own.err"
run help --help || fail "--help" "$work/help.err"
grep -qxF "PMR_LIBRARY names the library to load; by default $own." "$work/help.out" ||
    fail "--help does not name the example's own library" "$work/help.out"
within=(env PMR_LIBRARY="$work/missing.so")
status=0
run unloadable "$small" || status=$?
[ "$status" -eq 1 ] || fail "a library that cannot be loaded: exit status $status"
grep -qE "^file_catalog: cannot load $work/missing.so: .* \(the library PMR_LIBRARY names\)$" \
    "$work/unloadable.err" || fail "a library that cannot be loaded" "$work/unloadable.err"
within=()

# --help tells on standard output what the example does; a command line it does not take is told
# what is wrong, with the usage line; -- ends the options. From here the runs are made in the work
# directory, where a run that took a wrong command line would save its catalog by default.
cd "$work"
[ ! -s "$work/help.err" ] || fail "--help wrote to standard error" "$work/help.err"
for line in "^usage: .*file_catalog \[DIRECTORY \| SAVED-FILE\] \[-o SAVE-TO\]$" "catalog\.adb" \
    "^  --  " "^Exit status: 0 done, 1 failed, 2 a wrong command line\.$"; do
    grep -qE "$line" "$work/help.out" || fail "--help does not match $line" "$work/help.out"
done
wrong_command_line() {  # wrong_command_line <message> <argument...>
    local message=$1 status=0
    shift
    run wrong "$@" || status=$?
    [ "$status" -eq 2 ] || fail "the command line $*: exit status $status" "$work/wrong.err"
    diff <(echo "file_catalog: $message") <(sed -n 1p "$work/wrong.err") ||
        fail "the command line $*: not what was wrong"
    sed -n 2p "$work/wrong.err" | grep -qE '^usage: .*file_catalog \[DIRECTORY' ||
        fail "the command line $*: no usage line" "$work/wrong.err"
}
wrong_command_line "unknown option -x" -x
wrong_command_line "-o needs the path to save to" "$small" -o
wrong_command_line "-o needs a path, not an empty one" "$small" -o ""
wrong_command_line "one directory or saved file at a time, not both $small and $ten" "$small" "$ten"
wrong_command_line "an empty path names no file" ""
mkdir "$work/-dashed"
make "$work/-dashed/one.txt" 1 "$now"
run dashed -o dashed.adb -- -dashed || fail "-- before a path" "$work/dashed.err"
sed -n 1p "$work/dashed.out" | grep -qx "catalog of -dashed: 1 file in 1 category" ||
    fail "catalog line of a path after --" "$work/dashed.out"

echo "file_catalog listed every file once, saved and loaded back, and named what it could not" \
    "read or write"
