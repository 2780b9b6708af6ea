// Reads the QR code in a canvas for the scanner's scripts. The decoder is
// jsQR, loaded before this module as a classic script. The text is the
// code's bytes read as UTF-8, so that every segment of a code, whatever its
// mode, comes back exactly as it was encoded.
const utf8 = new TextDecoder("utf-8");

function QrDecode(canvas) {
  if (typeof window.jsQR !== "function") throw new Error("no QR decoder is loaded");
  const width = canvas.width;
  const height = canvas.height;
  if (!(width > 0) || !(height > 0)) return null;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const image = ctx.getImageData(0, 0, width, height);
  const code = window.jsQR(image.data, width, height, { inversionAttempts: "attemptBoth" });
  if (!code) return null;
  return utf8.decode(new Uint8Array(code.binaryData));
}

window.QrDecode = QrDecode;
