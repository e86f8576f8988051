#!/bin/sh
# Stands in for pkexec when the user closes its prompt: pkexec's own exit
# code for a dialog dismissed, and the helper never run.
exit 126
