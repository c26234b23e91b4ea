#!/bin/sh
# The command line as start-up splits it: the process's arguments are joined
# into one line (blanks and an odd quote get double quotes, an empty argument
# is two double quotes) that reads back as the same arguments; the program's
# path goes to system/options/boot, the script's own arguments to
# system/options/args and, as typed, to system/script/args.
kem="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
export HOME="$dir"
cat > "$dir/s.kem" <<'KEM'
Kem []
print system/options/boot
foreach a system/options/args [print rejoin ["[" a "]"]]
write-stdout system/script/args
KEM
out=$("$kem" "$dir/s.kem" plain "a b" 'q"q' '' 'tab	in')
want="$kem
[plain]
[a b]
[q\"q]
[]
[tab	in]
plain \"a b\" \"q\"q \"\" \"tab	in\""
if [ "$out" != "$want" ]; then
	echo "FAIL: got '$out', want '$want'"
	exit 1
fi

# Arguments whose own quotes the joined line cannot carry (quotes around some
# of their blanks and not others, a lone quote) still reach the script as
# they were given, and the ones after them too.
out=$("$kem" "$dir/s.kem" 'print "hello world"' '"' 'x "a b" y' last)
want="$kem
[print \"hello world\"]
[\"]
[x \"a b\" y]
[last]"
if [ "$(printf '%s\n' "$out" | head -n 5)" != "$want" ]; then
	echo "FAIL quotes in arguments: got '$out', want '$want'"
	exit 1
fi

# A script that cannot be read (missing, or no UTF-8) is reported and ends
# the run with status 1: input piped to it is its data, never code, and is
# left unread for whoever reads it next.
printf '\377 Kem [] print "script ran"\n' > "$dir/bad.kem"
printf 'print "data ran as code"\n' > "$dir/input"
for script in missing.kem bad.kem; do
	out=$(cd "$dir" && { "$kem" "$script"; echo "status $?"; cat; } < input)
	case $script in
	missing.kem) report='*** Access Error: cannot open: %missing.kem' ;;
	bad.kem) report='*** Access Error: invalid UTF-8 encoding: #{FF204B656D205B5D207072696E74202273637269707420'
		report="${report}72616E220A}" ;;
	esac
	want="$report
*** Where: read
*** Near : none
*** Stack: 
status 1
print \"data ran as code\""
	if [ "$out" != "$want" ]; then
		echo "FAIL $script: got '$out', want '$want'"
		exit 1
	fi
done

# A colon or a backslash is part of a local name: a script in a folder named
# with them runs, by its full and its relative path, in its own folder.
mkdir -p "$dir/at 10:30/v:2\\x" || exit 1
cat > "$dir/at 10:30/v:2\\x/c.kem" <<'KEM'
Kem []
print [what-dir exists? %c.kem]
KEM
for script in "$dir/at 10:30/v:2\\x/c.kem" "at 10:30/v:2\\x/c.kem"; do
	out=$(cd "$dir" && "$kem" "$script" 2>&1)
	want="$dir/at 10:30/v:2\\x/ true"
	if [ "$out" != "$want" ]; then
		echo "FAIL colon or backslash in $script: got '$out', want '$want'"
		exit 1
	fi
done

# Arguments and environment variables that are no UTF-8 reach the script with
# U+FFFD for their bytes that are none: one of them neither stops start-up nor
# hides the other variables from list-env.
cat > "$dir/enc.kem" <<'KEM'
Kem []
foreach a system/options/args [print rejoin ["[" a "]"]]
e: list-env
print [select e "KEM_ENC_T" select e "KEM_ENC_OK"]
KEM
out=$(KEM_ENC_T=$(printf 'a\377b') KEM_ENC_OK=ok "$kem" "$dir/enc.kem" "$(printf 'x\377y')" z 2>&1; echo "status $?")
want="[x�y]
[z]
a�b ok
status 0"
if [ "$out" != "$want" ]; then
	echo "FAIL non-UTF-8 arguments and variables: got '$out', want '$want'"
	exit 1
fi

# A current folder whose name is no UTF-8 neither stops start-up: its name is
# shown with U+FFFD, and relative names still reach the files in it.
odd="$dir/$(printf 'f\377')"
mkdir "$odd" || exit 1
printf 'Kem []\nprint what-dir\nwrite %%r.txt "in place"\nprint read %%r.txt\n' > "$odd/s.kem"
out=$(cd "$odd" && "$kem" s.kem 2>&1; echo "status $?")
want="$dir/f�/
in place
status 0"
if [ "$out" != "$want" ]; then
	echo "FAIL current folder that is no UTF-8: got '$out', want '$want'"
	exit 1
fi

# A file of another user that its group may write is written in place: its
# owner and group stay and it is written even in a shared folder with the
# sticky bit, where a new file put in its stead could not be. Needs root to
# make the users, and a kem the other user may run (skipped otherwise: a
# build inside a private folder).
printf 'Kem []\nf: to file! first system/options/args\nwrite f "new"\nprint read f\n' > "$dir/w.kem"
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null &&
	setpriv --reuid=4243 --regid=4243 --groups=4242 test -x "$kem"; then
	chmod 711 "$dir" && chmod 644 "$dir/w.kem" || exit 1
	for mode in 777 1777; do
		mkdir "$dir/shared$mode" && chmod $mode "$dir/shared$mode" || exit 1
		f="$dir/shared$mode/f.txt"
		echo old > "$f" && chown 4241:4242 "$f" && chmod 660 "$f" || exit 1
		out=$(cd "$dir" && setpriv --reuid=4243 --regid=4243 --groups=4242 "$kem" "$dir/w.kem" "$f" 2>&1
			echo "status $?"; stat -c '%u:%g %a' "$f")
		want="new
status 0
4241:4242 660"
		if [ "$out" != "$want" ]; then
			echo "FAIL group-written file in a $mode folder: got '$out', want '$want'"
			exit 1
		fi
	done
fi

# A file mounted over a name (as containers get their configuration files)
# is written in place: no other file can be renamed over it. Needs a mount
# namespace of its own (skipped without one).
echo old > "$dir/mounted" && echo source > "$dir/source" || exit 1
if unshare -m mount --bind "$dir/source" "$dir/mounted" 2> /dev/null; then
	out=$(unshare -m sh -c 'mount --bind "$2" "$3" && "$1" "$4" "$3" 2>&1; echo "status $?"' sh \
		"$kem" "$dir/source" "$dir/mounted" "$dir/w.kem"; cat "$dir/source")
	want="new
status 0
new"
	if [ "$out" != "$want" ]; then
		echo "FAIL file mounted over a name: got '$out', want '$want'"
		exit 1
	fi
fi
