#!/usr/bin/env bash
# Checks a Windows program against the list of functions it may import (one
# "dll function" a line, "#" comments, and a line "windows MAJOR.MINOR" naming the
# oldest Windows that exports them all). Every import of the program must be on the
# list, and the PE os and subsystem versions must be that Windows version. A new
# import fails the check until it has been looked up for that Windows and listed.
# Usage: check_imports.sh OBJDUMP PROGRAM LIST
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: check_imports.sh OBJDUMP PROGRAM LIST" >&2
  exit 2
fi
objdump=$1
program=$2
list=$3

headers=$("$objdump" -p "$program") || { echo "check_imports: $objdump -p $program failed" >&2; exit 1; }

# "dll function" for every imported function, the DLL name in lower case (Windows does
# not tell case apart there); an import by ordinal shows as "<none>" and is never listed.
imports=$(awk '
  /^[ \t]*DLL Name: / { dll = tolower($3); next }
  /^[ \t]*$/ { dll = ""; next }
  dll != "" && /^\t[0-9a-fA-F]+\t +[0-9]+  / { print dll, $NF }
' <<< "$headers" | LC_ALL=C sort -u)
if [ -z "$imports" ]; then
  echo "check_imports: no import table found in $program" >&2
  exit 1
fi
allowed=$(awk '$1 != "windows" && $0 !~ /^[ \t]*(#|$)/ { print tolower($1), $2 }' "$list" |
  LC_ALL=C sort -u)

status=0
unlisted=$(LC_ALL=C comm -23 <(echo "$imports") <(echo "$allowed"))
if [ -n "$unlisted" ]; then
  echo "check_imports: $program imports functions that $list does not list:" >&2
  sed 's/^/  /' <<< "$unlisted" >&2
  status=1
fi

windows=$(awk '$1 == "windows" { print $2 }' "$list")
if [ -z "$windows" ]; then
  echo "check_imports: $list has no line \"windows MAJOR.MINOR\"" >&2
  exit 1
fi
field() { awk -v name="$1" '$1 == name { print $2; exit }' <<< "$headers"; }
os_version=$(field MajorOSystemVersion).$(field MinorOSystemVersion)
subsystem_version=$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)
if [ "$os_version" != "$windows" ] || [ "$subsystem_version" != "$windows" ]; then
  echo "check_imports: $program has os version $os_version and subsystem version" \
       "$subsystem_version; $list is for windows $windows" >&2
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "check_imports: $program: $(wc -l <<< "$imports") imports, all listed for windows $windows in $list"
fi
exit "$status"
