#!/usr/bin/env bash
# Runs a command with test services of its own (those of
# environnement-test.sh, started for it and stopped after it): it shares no
# display, bus, notification server or sound server with any other command.
# Gives the command's exit status.
source "$(dirname "$0")/environnement-test.sh" || exit 1
"$@"
code=$?
exit "$code"
