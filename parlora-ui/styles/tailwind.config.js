// The interface's utility classes, compiled at build time into one asset.
// Class strings in the sources are whole literals, so scanning them finds
// every class the screens can render.
const path = require('path');

const rgb = (r, g, b) => `rgb(${r} ${g} ${b} / <alpha-value>)`;

module.exports = {
  content: [
    path.join(__dirname, '../src/**/*.cpp'),
    path.join(__dirname, '../../src/**/*.cpp'),
    path.join(__dirname, '../../office/**/*.cpp'),
  ],
  darkMode: 'class',
  theme: {
    extend: {
      colors: {
        'zv-ink': rgb(17, 27, 33),
        'zv-ink-dark': rgb(233, 237, 239),
        'zv-muted': rgb(80, 94, 102),
        'zv-muted-dark': rgb(134, 150, 160),
        'zv-border': rgb(233, 237, 239),
        'zv-border-dark': rgb(34, 45, 52),
        'zv-teal': rgb(16, 90, 175),
        'zv-teal-dark': rgb(13, 71, 161),
        'zv-green': rgb(25, 118, 210),
        // The accent as text on the dark theme's surfaces.
        'zv-accent-dark': rgb(100, 181, 246),
        'zv-header': rgb(240, 242, 245),
        'zv-header-dark': rgb(32, 44, 51),
        'zv-panel': rgb(255, 255, 255),
        'zv-panel-dark': rgb(17, 27, 33),
        'zv-chat': rgb(239, 234, 226),
        'zv-chat-dark': rgb(11, 20, 26),
        'zv-incoming': rgb(255, 255, 255),
        'zv-incoming-dark': rgb(32, 44, 51),
        'zv-bubble': rgb(187, 222, 251),
        'zv-bubble-dark': rgb(14, 75, 145),
        // Ticks not yet read, on the light theme's own bubble.
        'zv-tick': rgb(102, 119, 129),
      },
    },
  },
  plugins: [],
};
