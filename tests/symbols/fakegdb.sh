#!/bin/sh
# Stand-in debugger for the dialogue tests. Prints its arguments and working directory as
# console records and the prompt, then answers one command a line:
#   trickle  40 records 20 ms apart, then the result record and the prompt
#   silent   nothing for 5 s
#   quit     the echo of quit, then exit
#   nul      a result record with a zero byte inside its value, then the prompt
#   other    the result record and the prompt
printf '~"arg1=%s\\n"\n' "$1"
printf '~"arg2=%s\\n"\n' "$2"
printf '~"argc=%s\\n"\n' "$#"
printf '~"cwd=%s\\n"\n' "$(pwd)"
printf '(gdb) \n'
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
    silent)
        sleep 5
        ;;
    nul)
        printf '^done,value="a\000b"\n(gdb) \n'
        ;;
    *)
        printf '^done,value="%s"\n(gdb) \n' "$cmd"
        ;;
    esac
done
