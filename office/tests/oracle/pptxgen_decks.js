// Decks made by another PPTX writer, for the slides reader to open:
// node pptxgen_decks.js <module folder> <out folder>
"use strict";
const path = require("path");
const PptxGenJS = require(path.join(process.argv[2], "node_modules", "pptxgenjs"));
const out = process.argv[3];

// An 8 x 8 picture of one colour.
const PNG =
  "image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGOQLLuEFTEMLQkATYZYQWqSKR8AAAAASUVORK5CYII=";

async function main() {
  const pptx = new PptxGenJS();
  pptx.layout = "LAYOUT_16x9";
  pptx.title = "Made elsewhere";
  pptx.addSection({ title: "Opening" });
  pptx.addSection({ title: "Numbers" });

  const s1 = pptx.addSlide({ sectionTitle: "Opening" });
  s1.addText(
    [
      { text: "Hello ", options: { bold: true, color: "C00000" } },
      { text: "wide ", options: { italic: true } },
      { text: "world", options: { breakLine: true } },
      { text: "second line" },
    ],
    { x: 1, y: 0.5, w: 6, h: 1.5, fontSize: 24 }
  );
  s1.addImage({ data: PNG, x: 7, y: 1, w: 2, h: 2, rotate: 45, altText: "Blue square" });
  s1.addShape(pptx.ShapeType.ellipse, { x: 1, y: 3, w: 2, h: 1, fill: { color: "1976D2" } });
  s1.addNotes("Speaker notes\nover two lines");

  const s2 = pptx.addSlide({ sectionTitle: "Numbers" });
  s2.addChart(
    pptx.ChartType.bar,
    [{ name: "Teams", labels: ["W1", "W2", "W3"], values: [12, 18, 27] }],
    { x: 0.5, y: 0.5, w: 6, h: 4, barDir: "col", showTitle: true, title: "Growth" }
  );
  s2.addTable(
    [
      [{ text: "Metric" }, { text: "Value" }],
      [{ text: "NPS" }, { text: "62" }],
    ],
    { x: 7, y: 1, w: 2.5 }
  );
  s2.addNotes("Walk the numbers");
  await pptx.writeFile({ fileName: path.join(out, "pptxgen-deck.pptx") });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
