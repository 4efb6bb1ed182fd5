"""Kavri's local AI daemon: the HTTP service the page, the host and the
launcher talk to. `scripts/desktop_daemon.py` checks its arguments and calls
`kavri_agent.server.main`; see `server.py` for how the pieces fit."""
