#!/bin/sh
# Stand-in debugger for the dialogue tests. Prints its arguments, working directory and core
# file limit as console records and the prompt, then answers one command a line:
#   trickle  40 records 20 ms apart, then the result record and the prompt
#   dribble  "~" and 40 "x" one character per write, 5 ms apart, then the result record
#            and the prompt (as the debugger writes its console stream)
#   unfinished  the start of a console record, its end 1.5 s later, then the result record
#   silent   nothing for 5 s
#   quit     the echo of quit, then exit
#   nul      a result record with a zero byte inside its value, then the prompt
#   -file-exec-and-symbols "FILE"   ^done; FILE's name then chooses how the listing is answered:
#            "listing-error"   -symbol-info-variables gets ^error
#            "listing-silent"  -symbol-info-variables gets nothing for 60 s
#            "listing-ends"    the debugger exits with code 3 at -symbol-info-variables
#            "analysis-silent" the listing holds "int v"; every later question but quit gets
#                              nothing
#   -file-list-exec-source-files    one source file
#   other    the result record and the prompt
printf '~"arg1=%s\\n"\n' "$1"
printf '~"arg2=%s\\n"\n' "$2"
printf '~"argc=%s\\n"\n' "$#"
printf '~"cwd=%s\\n"\n' "$(pwd)"
printf '~"core=%s\\n"\n' "$(ulimit -c)"
printf '(gdb) \n'
file=
listed=
while IFS= read -r cmd; do
    case "$cmd" in
    quit)
        printf '&"quit\\n"\n'
        exit 0
        ;;
    trickle)
        i=0
        while [ $i -lt 40 ]; do
            printf '~"line %d\\n"\n' $i
            sleep 0.02
            i=$((i + 1))
        done
        printf '^done\n(gdb) \n'
        ;;
    dribble)
        printf '~'
        i=0
        while [ $i -lt 40 ]; do
            printf 'x'
            sleep 0.005
            i=$((i + 1))
        done
        printf '\n^done\n(gdb) \n'
        ;;
    unfinished)
        printf '~"half'
        sleep 1.5
        printf '"\n^done\n(gdb) \n'
        ;;
    silent)
        sleep 5
        ;;
    nul)
        printf '^done,value="a\000b"\n(gdb) \n'
        ;;
    -file-exec-and-symbols*)
        file=$cmd
        printf '^done\n(gdb) \n'
        ;;
    -file-list-exec-source-files)
        printf '^done,files=[{file="a.c",fullname="/src/a.c"}]\n(gdb) \n'
        ;;
    -symbol-info-variables)
        case "$file" in
        *listing-error*)
            printf '&"Dwarf Error: wrong version in compilation unit header\\n"\n'
            printf '^error,msg="Dwarf Error: wrong version in compilation unit header"\n(gdb) \n'
            ;;
        *listing-silent*)
            sleep 60
            ;;
        *listing-ends*)
            exit 3
            ;;
        *analysis-silent*)
            printf '^done,symbols={debug=[{filename="a.c",fullname="/src/a.c",symbols=[{line="1",name="v",type="int",description="int v;"}]}]}\n(gdb) \n'
            listed=yes
            ;;
        *)
            printf '^done,symbols={debug=[]}\n(gdb) \n'
            ;;
        esac
        ;;
    *)
        if [ -n "$listed" ]; then
            continue
        fi
        printf '^done,value="%s"\n(gdb) \n' "$cmd"
        ;;
    esac
done
