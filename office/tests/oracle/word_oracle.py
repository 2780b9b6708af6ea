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


def op_lo_to_docx(req):
    """A document LibreOffice opens (a template, a flat ODF file) saved as
    DOCX."""
    doc = base.load(req["path"])
    try:
        lo_store(doc, req["out"], "MS Word 2007 XML")
    finally:
        doc.close(True)
    return {}


def op_docx_numbering(req):
    """python-docx's view of each paragraph's list: the numbering level it
    names (None when none) and whether the package has a numbering part."""
    import docx
    d = docx.Document(req["path"])
    levels = []
    for p in d.paragraphs:
        ppr = p._p.pPr
        num = ppr.numPr if ppr is not None else None
        levels.append(None if num is None or num.ilvl is None else int(num.ilvl.val))
    try:
        has_part = d.part.numbering_part is not None
    except Exception:
        has_part = False
    return {"levels": levels, "numbering_part": has_part}


def op_docx_formats(req):
    """python-docx's view of each paragraph: style name, alignment and
    each run's face, size, bold, italic and underline."""
    import docx
    d = docx.Document(req["path"])
    out = []
    for p in d.paragraphs:
        runs = [{"text": r.text, "font": r.font.name, "size": r.font.size.pt if r.font.size is not None else None,
                 "bold": bool(r.bold), "italic": bool(r.italic), "underline": bool(r.underline)} for r in p.runs]
        align = p.alignment
        out.append({"style": p.style.name if p.style is not None else None,
                    "align": None if align is None else str(align).split(".")[-1].split(" ")[0],
                    "runs": runs})
    return {"paragraphs": out}


def op_docx_constructs(req):
    """One python-docx file holding each construct whose text a reader
    shows: tables (one nested), block and inline content controls, custom
    XML, simple and complex fields, tracked insertions and moves,
    direction runs, smart tags, links, hyphens, symbols, tabs and breaks.
    Markup python-docx has no call for is put in as XML."""
    import docx
    from docx.oxml import parse_xml
    from docx.oxml.ns import nsdecls
    d = docx.Document()
    d.add_paragraph("Before the table")
    t = d.add_table(rows=2, cols=3)
    for i, row in enumerate(t.rows):
        for j, c in enumerate(row.cells):
            c.text = "r%dc%d" % (i, j)
    t.rows[0].cells[1].add_paragraph("second paragraph of a cell")
    inner = t.rows[1].cells[2].add_table(rows=1, cols=2)
    inner.rows[0].cells[0].text = "nested one"
    inner.rows[0].cells[1].text = "nested two"
    d.add_paragraph("After the table")
    W = nsdecls("w")
    fld = lambda kind: '<w:r><w:fldChar w:fldCharType="%s"/></w:r>' % kind
    t_ = lambda text: '<w:r><w:t xml:space="preserve">%s</w:t></w:r>' % text
    frags = [
        '<w:sdt %s><w:sdtPr/><w:sdtContent><w:p>%s</w:p></w:sdtContent></w:sdt>' % (W, t_("Block control")),
        '<w:p %s>%s<w:sdt><w:sdtContent>%s</w:sdtContent></w:sdt></w:p>' % (W, t_("Inline "), t_("control")),
        '<w:customXml %s w:element="x"><w:p>%s</w:p></w:customXml>' % (W, t_("Custom block")),
        '<w:p %s>%s<w:fldSimple w:instr="MERGEFIELD Name">%s</w:fldSimple></w:p>' % (W, t_("Dear "), t_("Ada")),
        '<w:p %s>%s%s<w:r><w:instrText>REF x</w:instrText></w:r>%s%s%s%s</w:p>'
        % (W, t_("See "), fld("begin"), fld("separate"), t_("the result"), fld("end"), t_(" here")),
        '<w:p %s>%s<w:moveTo w:id="2" w:author="a">%s</w:moveTo><w:ins w:id="3" w:author="a">%s</w:ins></w:p>'
        % (W, t_("Kept "), t_("moved "), t_("inserted")),
        '<w:p %s><w:dir w:val="rtl">%s</w:dir><w:bdo w:val="rtl">%s</w:bdo></w:p>' % (W, t_("dir "), t_("bdo")),
        '<w:p %s><w:r><w:t>non</w:t><w:noBreakHyphen/><w:t>breaking, soft</w:t><w:softHyphen/><w:t>hyphen</w:t></w:r></w:p>' % W,
        '<w:p %s><w:r><w:t>Symbols </w:t><w:sym w:font="Symbol" w:char="F061"/><w:sym w:font="Wingdings" w:char="F0E0"/>'
        '<w:sym w:font="Arial" w:char="00A9"/></w:r></w:p>' % W,
        '<w:p %s><w:r><w:t>tab</w:t><w:tab/><w:t>then break</w:t><w:br/><w:t>then return</w:t><w:cr/><w:t>end</w:t></w:r></w:p>' % W,
        '<w:p %s><w:smartTag w:uri="u" w:element="e">%s</w:smartTag><w:customXml w:element="y">%s</w:customXml></w:p>'
        % (W, t_("Smart "), t_("custom inline")),
    ]
    body = d.element.body
    sect = body[-1]
    for f in frags:
        sect.addprevious(parse_xml(f))
    p = d.add_paragraph("Visit ")
    rid = d.part.relate_to("http://example.invalid/", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink", is_external=True)
    link = parse_xml('<w:hyperlink %s xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="%s">%s</w:hyperlink>' % (W, rid, t_("our site")))
    p._p.append(link)
    d.save(req["out"])
    return {}


for _name, _fn in list(globals().items()):
    if _name.startswith("op_"):
        base.OPS[_name[3:]] = _fn

if __name__ == "__main__":
    base.main()
