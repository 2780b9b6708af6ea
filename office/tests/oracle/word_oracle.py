#!/usr/bin/python3
"""The readers the word-processing tests check DOCX files against, behind
the spreadsheet helper's line protocol and its one LibreOffice: python-docx
reads paragraphs and runs, LibreOffice exports text and turns HTML into
DOCX fixtures.
"""
import os
import time

import sheet_oracle as base


def lo_store(doc, out, filter_name, options=None):
    import uno
    props = [base.prop("FilterName", filter_name)]
    if options is not None:
        props.append(base.prop("FilterOptions", options))
    doc.storeToURL(uno.systemPathToFileUrl(out), tuple(props))


def op_docx_read(req):
    import docx
    d = docx.Document(req["path"])
    paragraphs = []
    for p in d.paragraphs:
        runs = [{"text": r.text, "bold": r.bold, "italic": r.italic,
                 "size": r.font.size.pt if r.font.size is not None else None} for r in p.runs]
        paragraphs.append({"text": p.text, "style": p.style.name if p.style is not None else None, "runs": runs})
    return {"paragraphs": paragraphs}


def op_docx_time(req):
    """python-docx opening the file and reading every paragraph's text and
    run properties, then saving it, timed inside the interpreter."""
    import docx
    rounds = int(req.get("rounds", 1))
    open_s = save_s = 0.0
    for _ in range(rounds):
        t0 = time.perf_counter()
        d = docx.Document(req["path"])
        for p in d.paragraphs:
            p.text
            for r in p.runs:
                (r.bold, r.italic, r.underline, r.font.size)
        t1 = time.perf_counter()
        d.save(os.path.join(base.WORK, "saved.docx"))
        t2 = time.perf_counter()
        open_s += t1 - t0
        save_s += t2 - t1
    return {"open_seconds": open_s / rounds, "save_seconds": save_s / rounds}


def op_docx_write(req):
    """A document python-docx writes: paragraphs of runs with a style and,
    when asked, an alignment ("center", "right")."""
    import docx
    from docx.enum.text import WD_ALIGN_PARAGRAPH
    from docx.shared import Pt
    d = docx.Document()
    for p in req["paragraphs"]:
        para = d.add_paragraph(style=p.get("style"))
        if p.get("align"):
            para.alignment = {"center": WD_ALIGN_PARAGRAPH.CENTER, "right": WD_ALIGN_PARAGRAPH.RIGHT}[p["align"]]
        for r in p["runs"]:
            run = para.add_run(r["text"])
            run.bold = r.get("bold")
            run.italic = r.get("italic")
            if r.get("size"):
                run.font.size = Pt(r["size"])
    d.save(req["out"])
    return {}


def op_lo_text(req):
    """Each file's text as LibreOffice exports it, one list of lines each."""
    texts = []
    for path in req["paths"]:
        doc = base.load(path)
        out = os.path.join(base.WORK, "text-%d.txt" % time.time_ns())
        try:
            lo_store(doc, out, "Text (encoded)", "UTF8,LF")
        finally:
            doc.close(True)
        with open(out, encoding="utf-8-sig") as f:
            texts.append(f.read().split("\n"))
    return {"texts": texts}


def op_lo_html_docx(req):
    """An HTML page opened as a text document and saved as DOCX."""
    import uno
    if base.desktop is None:
        base.start_office()
    src = os.path.join(base.WORK, "page-%d.html" % time.time_ns())
    with open(src, "w", encoding="utf-8") as f:
        f.write(req["html"])
    doc = base.desktop.loadComponentFromURL(uno.systemPathToFileUrl(src), "_blank", 0,
                                            (base.prop("Hidden", True), base.prop("FilterName", "HTML (StarWriter)")))
    if doc is None:
        raise RuntimeError("LibreOffice could not load the page")
    try:
        lo_store(doc, req["out"], "MS Word 2007 XML")
    finally:
        doc.close(True)
    return {}


for _name, _fn in list(globals().items()):
    if _name.startswith("op_"):
        base.OPS[_name[3:]] = _fn

if __name__ == "__main__":
    base.main()
