#!/usr/bin/python3
"""The formula engine's reference measurements, behind the spreadsheet
helper's line protocol and its one LibreOffice: a typed entry over a sheet
of running totals, timed inside the office's own process.
"""
import time

import sheet_oracle as base


def op_lo_running_totals(req):
    """A new sheet of `rows` rows, A_i = i and B_i = SUM(A$1:A_i), all
    calculated; then `rounds` typed entries at row `row` (setValue and
    calculate), each timed alone. Answers the median time and B's last
    value after the last entry."""
    if base.desktop is None:
        base.start_office()
    rows = int(req["rows"])
    row = int(req["row"])
    rounds = int(req.get("rounds", 5))
    doc = base.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (base.prop("Hidden", True),))
    try:
        sheet = doc.getSheets().getByIndex(0)
        sheet.getCellRangeByPosition(0, 0, 0, rows - 1).setDataArray(tuple((float(i),) for i in range(1, rows + 1)))
        sheet.getCellRangeByPosition(1, 0, 1, rows - 1).setFormulaArray(
            tuple(("=SUM(A$1:A%d)" % i,) for i in range(1, rows + 1)))
        doc.calculateAll()
        cell = sheet.getCellByPosition(0, row - 1)
        last = sheet.getCellByPosition(1, rows - 1)
        runs = []
        for k in range(rounds):
            value = float(req.get("value", 0)) + k
            t = time.perf_counter()
            cell.setValue(value)
            doc.calculate()
            total = last.getValue()
            runs.append(time.perf_counter() - t)
        runs.sort()
        return {"seconds": runs[len(runs) // 2], "last": total}
    finally:
        doc.close(True)


for _name, _fn in list(globals().items()):
    if _name.startswith("op_"):
        base.OPS[_name[3:]] = _fn

if __name__ == "__main__":
    base.main()
