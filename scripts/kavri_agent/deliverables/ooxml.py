"""Shared pieces of the Office writers: XML text escaping, the package
parts every Office file carries, and the zip container itself."""

import datetime
import io
import zipfile

from .document import clean_text

NS_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
NS_DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL_OFFICE_DOC = NS_DOC_REL + "/officeDocument"
REL_CORE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
REL_APP = NS_DOC_REL + "/extended-properties"

XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def esc(text):
    """Text for an XML element or a double-quoted attribute."""
    return (
        clean_text(text)
        .replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace(">", "&gt;")
        .replace('"', "&quot;")
    )


def content_types(defaults, overrides):
    """[Content_Types].xml: extension defaults and per-part overrides."""
    parts = [XML_HEAD, '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">']
    base = {"rels": "application/vnd.openxmlformats-package.relationships+xml", "xml": "application/xml"}
    base.update(defaults)
    for ext, ctype in base.items():
        parts.append(f'<Default Extension="{ext}" ContentType="{ctype}"/>')
    for name, ctype in overrides:
        parts.append(f'<Override PartName="{name}" ContentType="{ctype}"/>')
    parts.append("</Types>")
    return "".join(parts)


def relationships(rels):
    """A .rels part from (id, type, target) triples."""
    parts = [XML_HEAD, f'<Relationships xmlns="{NS_REL}">']
    for rid, rtype, target in rels:
        parts.append(f'<Relationship Id="{rid}" Type="{rtype}" Target="{esc(target)}"/>')
    parts.append("</Relationships>")
    return "".join(parts)


def package_rels(main_part):
    return relationships(
        [
            ("rId1", REL_OFFICE_DOC, main_part),
            ("rId2", REL_CORE, "docProps/core.xml"),
            ("rId3", REL_APP, "docProps/app.xml"),
        ]
    )


CORE_TYPE = "application/vnd.openxmlformats-package.core-properties+xml"
APP_TYPE = "application/vnd.openxmlformats-officedocument.extended-properties+xml"


def core_props(title, when=None):
    when = when or datetime.datetime.now(datetime.timezone.utc)
    stamp = when.strftime("%Y-%m-%dT%H:%M:%SZ")
    return (
        XML_HEAD
        + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"'
        ' xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"'
        ' xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
        f"<dc:title>{esc(title)}</dc:title><dc:creator>Kavri</dc:creator>"
        f'<dcterms:created xsi:type="dcterms:W3CDTF">{stamp}</dcterms:created>'
        f'<dcterms:modified xsi:type="dcterms:W3CDTF">{stamp}</dcterms:modified>'
        "</cp:coreProperties>"
    )


def app_props(extra=""):
    return (
        XML_HEAD
        + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"'
        ' xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
        f"{extra}<Application>Kavri</Application></Properties>"
    )


def zip_parts(parts):
    """The package bytes; `parts` is a list of (name, text) with
    [Content_Types].xml first, as Office writes it."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, text in parts:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(info, text.encode("utf-8") if isinstance(text, str) else text)
    return buf.getvalue()
