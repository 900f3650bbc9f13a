# Sourced: the environment every Wine run of the Windows suite uses.
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/quorvdesk-wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
