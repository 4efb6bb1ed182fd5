"""Field checks for request bodies: every wrong type or shape is a 400 with a
message naming the field, before anything is stored."""

from .routes import ApiError, ID_PATTERN


def text(body, key, *, required=False, default=None, max_len=100_000, allow_empty=True):
    value = body.get(key)
    if value is None:
        if required:
            raise ApiError(400, "Field '%s' is required" % key)
        return default
    if not isinstance(value, str):
        raise ApiError(400, "Field '%s' must be a text" % key)
    if len(value) > max_len:
        raise ApiError(400, "Field '%s' is too long (at most %d characters)" % (key, max_len))
    if not allow_empty and not value.strip():
        raise ApiError(400, "Field '%s' must not be empty" % key)
    return value


def identifier(body, key, *, required=False):
    value = body.get(key)
    if value is None:
        if required:
            raise ApiError(400, "Field '%s' is required" % key)
        return None
    if not isinstance(value, str) or not ID_PATTERN.fullmatch(value):
        raise ApiError(400, "Field '%s' must be an identifier of letters, digits, '_' or '-' "
                            "(at most 64)" % key)
    return value


def identifier_list(body, key, *, max_items=100):
    value = body.get(key)
    if value is None:
        return []
    if not isinstance(value, list) or len(value) > max_items:
        raise ApiError(400, "Field '%s' must be an array of at most %d identifiers" % (key, max_items))
    for item in value:
        if not isinstance(item, str) or not ID_PATTERN.fullmatch(item):
            raise ApiError(400, "Field '%s' holds an invalid identifier" % key)
    return list(dict.fromkeys(value))


def obj(body, key):
    value = body.get(key)
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise ApiError(400, "Field '%s' must be an object" % key)
    return value


def array(body, key):
    value = body.get(key)
    if value is None:
        return []
    if not isinstance(value, list):
        raise ApiError(400, "Field '%s' must be an array" % key)
    return value
