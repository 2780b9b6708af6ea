#!/usr/bin/python3
"""The reference programs the spreadsheet tests check against, behind one
line protocol: a JSON request per line on standard input, a JSON answer per
line on standard output.

One LibreOffice process serves the whole run: headless, its own profile
folder, reached over a named pipe (no port). Every file it loads is a copy,
as a file another process holds open fails to load.
"""
import csv
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

WORK = tempfile.mkdtemp(prefix="sheet-oracle-")
PIPE = "sheet_oracle_%d" % os.getpid()
office = None
desktop = None


def start_office():
    global office, desktop
    import uno
    profile = os.path.join(WORK, "profile")
    office = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault", "--nolockcheck",
         "-env:UserInstallation=file://" + profile,
         "--accept=pipe,name=%s;urp;" % PIPE],
        # Its certificate store drops a file into the working folder: ours.
        cwd=WORK, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    # Hang guard: the office starts in seconds; two minutes is far past that.
    deadline = time.time() + 120
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % PIPE)
            break
        except Exception:
            if time.time() > deadline or office.poll() is not None:
                raise RuntimeError("LibreOffice did not start")
            time.sleep(0.1)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)


def prop(name, value):
    import uno
    from com.sun.star.beans import PropertyValue
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def load(path):
    import uno
    if desktop is None:
        start_office()
    copy = os.path.join(WORK, "load-%d-%s" % (time.time_ns(), os.path.basename(path)))
    shutil.copyfile(path, copy)
    url = uno.systemPathToFileUrl(copy)
    doc = desktop.loadComponentFromURL(url, "_blank", 0, (prop("Hidden", True),))
    if doc is None:
        raise RuntimeError("LibreOffice could not load " + path)
    return doc


def used_area(sheet):
    cursor = sheet.createCursor()
    cursor.gotoStartOfUsedArea(False)
    cursor.gotoEndOfUsedArea(True)
    a = cursor.getRangeAddress()
    return a.EndRow + 1, a.EndColumn + 1


def read_doc(doc, timed=False):
    """Every used cell of every sheet: value, string, error code, formula."""
    from com.sun.star.table.CellContentType import EMPTY, FORMULA
    seconds = None
    if timed:
        # calculateAll() is timed alone, inside the process, after the load.
        runs = []
        for _ in range(5):
            t = time.perf_counter()
            doc.calculateAll()
            runs.append(time.perf_counter() - t)
        runs.sort()
        seconds = runs[2]
    else:
        doc.calculateAll()
    out = {}
    sheets = doc.getSheets()
    for i in range(sheets.getCount()):
        sheet = sheets.getByIndex(i)
        rows, cols = used_area(sheet)
        cells = {}
        data = sheet.getCellRangeByPosition(0, 0, cols - 1, rows - 1).getDataArray() if rows and cols else ()
        forms = sheet.getCellRangeByPosition(0, 0, cols - 1, rows - 1).getFormulaArray() if rows and cols else ()
        for r in range(rows):
            for c in range(cols):
                value = data[r][c]
                formula = forms[r][c]
                if value == "" and formula == "":
                    continue
                cell = {}
                if isinstance(value, float):
                    cell["v"] = value
                else:
                    cell["s"] = value
                if formula.startswith("="):
                    cell["f"] = formula
                cells["%d,%d" % (r + 1, c + 1)] = cell
        # Errors: only formula cells can hold one; ask those with a result error.
        from com.sun.star.sheet.FormulaResult import ERROR
        try:
            ranges = sheet.queryFormulaCells(ERROR)
            for addr in ranges.getRangeAddresses():
                for r in range(addr.StartRow, addr.EndRow + 1):
                    for c in range(addr.StartColumn, addr.EndColumn + 1):
                        err = sheet.getCellByPosition(c, r).getError()
                        if err:
                            cells.setdefault("%d,%d" % (r + 1, c + 1), {})["e"] = err
        except Exception:
            pass
        out[sheet.getName()] = cells
    return out, seconds


def op_lo_read(req):
    doc = load(req["path"])
    try:
        sheets, seconds = read_doc(doc, req.get("timed", False))
        return {"sheets": sheets, "seconds": seconds}
    finally:
        doc.close(True)


def store_xlsx(doc, out):
    import uno
    doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(out)),
                   (prop("FilterName", "Calc MS Excel 2007 XML"),))


def op_lo_convert(req):
    """Load, recalculate and store as XLSX: what --convert-to writes."""
    doc = load(req["path"])
    try:
        doc.calculateAll()
        store_xlsx(doc, req["out"])
        return {}
    finally:
        doc.close(True)


def op_lo_make(req):
    """A workbook typed in LibreOffice: cells as [sheet, row, col, text]
    (a text starting with "=" a formula), saved as XLSX."""
    if desktop is None:
        start_office()
    doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
    try:
        sheets = doc.getSheets()
        names = req["sheets"]
        while sheets.getCount() < len(names):
            sheets.insertNewByName("tmp%d" % sheets.getCount(), sheets.getCount())
        for i, n in enumerate(names):
            sheets.getByIndex(i).setName(n)
        for s, r, c, text in req["cells"]:
            cell = sheets.getByName(s).getCellByPosition(c - 1, r - 1)
            if isinstance(text, (int, float)):
                cell.setValue(text)
            elif text.startswith("="):
                cell.setFormula(text)
            else:
                cell.setString(text)
        doc.calculateAll()
        store_xlsx(doc, req["out"])
        return {}
    finally:
        doc.close(True)


def op_lo_store(req):
    """Load any document once and store it under each of the given filters:
    "outs" is a list of [path, filter name]."""
    import uno
    doc = load(req["path"])
    try:
        for out, filter_name in req["outs"]:
            doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(out)), (prop("FilterName", filter_name),))
        return {}
    finally:
        doc.close(True)


def op_openpyxl_read(req):
    import openpyxl
    out = {}
    for data_only in (False, True):
        wb = openpyxl.load_workbook(req["path"], data_only=data_only)
        for ws in wb.worksheets:
            cells = out.setdefault(ws.title, {})
            for row in ws.iter_rows():
                for cell in row:
                    if cell.value is None:
                        continue
                    entry = cells.setdefault("%d,%d" % (cell.row, cell.column), {})
                    v = cell.value
                    if isinstance(v, datetime.datetime):
                        v = v.isoformat(sep=" ")
                    elif isinstance(v, (datetime.date, datetime.time)):
                        v = v.isoformat()
                    elif isinstance(v, datetime.timedelta):
                        v = {"seconds": v.total_seconds()}
                    elif isinstance(v, bool):
                        v = {"bool": v}
                    key = "value" if data_only else "raw"
                    entry[key] = v if isinstance(v, (int, float, str, dict)) else str(v)
    return {"sheets": out}


def op_openpyxl_write(req):
    """A workbook written by openpyxl: cells as [sheet, row, col, value]."""
    import openpyxl
    wb = openpyxl.Workbook()
    first = True
    for name in req["sheets"]:
        if first:
            wb.active.title = name
            first = False
        else:
            wb.create_sheet(name)
    for s, r, c, v in req["cells"]:
        wb[s].cell(row=r, column=c, value=v)
    wb.save(req["out"])
    return {}


def op_openpyxl_time(req):
    """load_workbook and save of a file, timed inside Python."""
    import openpyxl
    t = time.perf_counter()
    wb = openpyxl.load_workbook(req["path"])
    load_s = time.perf_counter() - t
    t = time.perf_counter()
    wb.save(os.path.join(WORK, "timed.xlsx"))
    save_s = time.perf_counter() - t
    return {"load": load_s, "save": save_s}


def op_ssconvert(req):
    r = subprocess.run(["ssconvert", req["in"], req["out"]], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return {"status": r.returncode, "stderr": r.stderr.decode("utf-8", "replace")[-2000:]}


def op_py_csv(req):
    with open(req["path"], newline="", encoding="utf-8") as f:
        return {"rows": list(csv.reader(f))}


def op_py_json(req):
    with open(req["path"], encoding="utf-8") as f:
        return {"doc": json.load(f)}


def jsonable(v):
    if isinstance(v, datetime.datetime):
        return v.isoformat(sep=" ")
    if isinstance(v, (datetime.date, datetime.time)):
        return v.isoformat()
    if isinstance(v, datetime.timedelta):
        return {"seconds": v.total_seconds()}
    if isinstance(v, bool):
        return {"bool": v}
    return v if isinstance(v, (int, float, str)) or v is None else str(v)


def op_openpyxl_build(req):
    """A workbook of one construct per cell, written by openpyxl. Cells are
    [sheet, row, col, value, kind, number format]; kind "s" keeps a text
    that openpyxl would take for a formula a text, "date"/"datetime" read an
    ISO text; "names" are [name, text, scope sheet or null]."""
    import openpyxl
    from openpyxl.comments import Comment
    from openpyxl.styles import Font, PatternFill
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.datavalidation import DataValidation
    wb = openpyxl.Workbook()
    if req.get("date1904"):
        wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    for i, name in enumerate(req["sheets"]):
        if i == 0:
            wb.active.title = name
        else:
            wb.create_sheet(name)
    for s, r, c, v, kind, fmt in req.get("cells", []):
        cell = wb[s].cell(row=r, column=c)
        if kind == "date":
            cell.value = datetime.date.fromisoformat(v)
        elif kind == "datetime":
            cell.value = datetime.datetime.fromisoformat(v)
        elif kind == "e":
            cell.value = v
            cell.data_type = "e"
        else:
            cell.value = v
            if kind == "s":
                cell.data_type = "s"
        if fmt:
            cell.number_format = fmt
    for s, coord, bold, fill in req.get("styles", []):
        cell = wb[s][coord]
        if bold:
            cell.font = Font(bold=True)
        if fill:
            cell.fill = PatternFill("solid", fgColor=fill)
    for name, text, scope in req.get("names", []):
        local = req["sheets"].index(scope) if scope else None
        wb.defined_names.append(DefinedName(name, attr_text=text, localSheetId=local))
    for s, col, width in req.get("widths", []):
        wb[s].column_dimensions[col].width = width
    for s, coord in req.get("freeze", []):
        wb[s].freeze_panes = coord
    for s, coord, text, author in req.get("comments", []):
        wb[s][coord].comment = Comment(text, author)
    for s, sqref, formula in req.get("validations", []):
        dv = DataValidation(type="list", formula1=formula, allow_blank=True)
        dv.add(sqref)
        wb[s].add_data_validation(dv)
    for s, ref in req.get("autofilter", []):
        wb[s].auto_filter.ref = ref
    for s, ref in req.get("merges", []):
        wb[s].merge_cells(ref)
    wb.save(req["out"])
    return {}


def op_openpyxl_dump(req):
    """What openpyxl reads of a file: every cell's stored value and type,
    number format, bold and fill; the names, widths, panes, comments,
    validations, filters, merges and charts of each sheet."""
    import openpyxl
    wb = openpyxl.load_workbook(req["path"])
    out = {"names": [], "sheets": {}, "epoch1904": wb.epoch.year == 1904}
    for dn in wb.defined_names.definedName:
        scope = wb.sheetnames[dn.localSheetId] if dn.localSheetId is not None else None
        out["names"].append([dn.name, dn.attr_text, scope])
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                entry = {"v": jsonable(cell.value), "t": cell.data_type, "fmt": cell.number_format}
                if cell.font is not None and cell.font.b:
                    entry["bold"] = True
                if cell.fill is not None and cell.fill.fill_type == "solid":
                    entry["fill"] = str(cell.fill.fgColor.rgb)[-6:]
                cells["%d,%d" % (cell.row, cell.column)] = entry
        sheet = {"cells": cells}
        sheet["widths"] = {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth}
        sheet["freeze"] = ws.freeze_panes
        sheet["comments"] = {c.coordinate: [c.comment.text, c.comment.author]
                             for row in ws.iter_rows() for c in row if c.comment is not None}
        sheet["validations"] = [[str(dv.sqref), dv.formula1] for dv in ws.data_validations.dataValidation]
        sheet["autofilter"] = ws.auto_filter.ref
        sheet["merges"] = [str(m) for m in ws.merged_cells.ranges]
        sheet["charts"] = len(ws._charts)
        out["sheets"][ws.title] = sheet
    return out


def op_lo_build(req):
    """A workbook typed in LibreOffice: cells as [sheet, row, col, value,
    kind] (kind "s" text, "n" number, "f" formula, "date" an ISO date shown
    as YYYY-MM-DD), named ranges as [name, content, scope sheet or null]."""
    import uno
    from com.sun.star.table import CellAddress
    from com.sun.star.lang import Locale
    if desktop is None:
        start_office()
    doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
    try:
        sheets = doc.getSheets()
        names = req["sheets"]
        while sheets.getCount() < len(names):
            sheets.insertNewByName("tmp%d" % sheets.getCount(), sheets.getCount())
        for i, n in enumerate(names):
            sheets.getByIndex(i).setName(n)
        formats = doc.getNumberFormats()
        locale = Locale()
        key = formats.queryKey("YYYY-MM-DD", locale, False)
        if key == -1:
            key = formats.addNew("YYYY-MM-DD", locale)
        for s, r, c, v, kind in req["cells"]:
            cell = sheets.getByName(s).getCellByPosition(c - 1, r - 1)
            if kind == "n":
                cell.setValue(v)
            elif kind == "f":
                cell.setFormula(v)
            elif kind == "date":
                d = datetime.date.fromisoformat(v)
                cell.setValue((d - datetime.date(1899, 12, 30)).days)
                cell.setPropertyValue("NumberFormat", key)
            else:
                cell.setString(v)
        for name, content, scope in req.get("names", []):
            where = CellAddress()
            holder = sheets.getByName(scope).NamedRanges if scope else doc.NamedRanges
            holder.addNewByName(name, content, where, 0)
        doc.calculateAll()
        store_xlsx(doc, req["out"])
        return {}
    finally:
        doc.close(True)


def op_lo_dump(req):
    """What LibreOffice reads of a file: each used cell's content type,
    value, shown text, formula and error, the result type of a formula;
    the named ranges and each sheet's chart count."""
    doc = load(req["path"])
    try:
        doc.calculateAll()
        out = {"sheets": {}, "names": []}
        for n in doc.NamedRanges.getElementNames():
            out["names"].append([n, doc.NamedRanges.getByName(n).getContent(), None])
        sheets = doc.getSheets()
        for i in range(sheets.getCount()):
            sheet = sheets.getByIndex(i)
            try:
                local = sheet.NamedRanges
                for n in local.getElementNames():
                    out["names"].append([n, local.getByName(n).getContent(), sheet.getName()])
            except Exception:
                pass
            rows, cols = used_area(sheet)
            cells = {}
            for r in range(rows):
                for c in range(cols):
                    cell = sheet.getCellByPosition(c, r)
                    t = cell.getType().value.lower()
                    if t == "empty":
                        continue
                    entry = {"type": t, "v": cell.getValue(), "s": cell.getString()}
                    if t == "formula":
                        entry["f"] = cell.getFormula()
                        entry["result"] = int(cell.getPropertyValue("FormulaResultType2"))
                        entry["e"] = cell.getError()
                    cells["%d,%d" % (r + 1, c + 1)] = entry
            out["sheets"][sheet.getName()] = {"cells": cells, "charts": sheet.getCharts().getCount()}
        return out
    finally:
        doc.close(True)


OPS = {name[3:]: fn for name, fn in globals().items() if name.startswith("op_")}


def main():
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            req = json.loads(line)
            try:
                answer = OPS[req["op"]](req)
                answer["ok"] = True
            except Exception as e:
                answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e), "trace": traceback.format_exc()}
            sys.stdout.write(json.dumps(answer) + "\n")
            sys.stdout.flush()
    finally:
        if desktop is not None:
            try:
                desktop.terminate()
            except Exception:
                pass
        if office is not None:
            try:
                office.wait(timeout=30)
            except Exception:
                office.kill()
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
