"""Model-hub endpoints: the package status and the download, pause,
resume and rollback commands (see `modelhub` for what each does)."""

import threading

from .modelhub import HubError, ModelHub
from .routes import ApiError, json_reply, route


def register(app):
    """Opens the hub in the daemon's data folder, continues a download that
    a previous run left in progress, and stops the worker at shutdown."""
    hub = ModelHub(app.data_dir)
    app.model_hub = hub
    hub.start()

    def stop_at_shutdown():
        app.stopping.wait()
        hub.close()

    threading.Thread(target=stop_at_shutdown, name="model-hub-shutdown", daemon=True).start()


def _hub(req):
    hub = getattr(req.app, "model_hub", None)
    if hub is None:
        raise ApiError(503, "The model hub is not available")
    return hub


def _command(req, action):
    hub = _hub(req)
    try:
        return json_reply(getattr(hub, action)())
    except HubError as e:
        raise ApiError(e.status, e.message)


@route("GET", "/api/model-hub/status")
def status(req):
    return json_reply(_hub(req).status())


@route("POST", "/api/model-hub/download")
def download(req):
    req.json()
    return _command(req, "download")


@route("POST", "/api/model-hub/pause")
def pause(req):
    return _command(req, "pause")


@route("POST", "/api/model-hub/resume")
def resume(req):
    return _command(req, "resume")


@route("POST", "/api/model-hub/rollback")
def rollback(req):
    return _command(req, "rollback")
