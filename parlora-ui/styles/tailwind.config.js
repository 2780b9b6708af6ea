// The interface's utility classes, compiled at build time into one asset.
// Class strings in the sources are whole literals, so scanning them finds
// every class the screens can render.
const path = require('path');

const rgb = (r, g, b) => `rgb(${r} ${g} ${b} / <alpha-value>)`;

module.exports = {
  content: [
    path.join(__dirname, '../src/**/*.cpp'),
    path.join(__dirname, '../../src/**/*.cpp'),
  ],
  darkMode: 'class',
  theme: {
    extend: {
      colors: {
        'zv-ink': rgb(20, 28, 33),
        'zv-ink-dark': rgb(228, 233, 236),
        'zv-muted': rgb(98, 114, 124),
        'zv-muted-dark': rgb(140, 155, 164),
        'zv-border': rgb(211, 217, 221),
        'zv-border-dark': rgb(45, 59, 68),
        'zv-teal': rgb(6, 122, 104),
        'zv-teal-dark': rgb(4, 88, 74),
        'zv-green': rgb(46, 204, 113),
        'zv-green-dark': rgb(14, 160, 126),
        'zv-header': rgb(241, 243, 245),
        'zv-header-dark': rgb(30, 42, 50),
        'zv-panel': rgb(255, 255, 255),
        'zv-panel-dark': rgb(19, 28, 34),
        'zv-chat': rgb(236, 232, 224),
        'zv-chat-dark': rgb(12, 21, 27),
        'zv-incoming': rgb(255, 255, 255),
        'zv-incoming-dark': rgb(33, 45, 53),
      },
    },
  },
  plugins: [],
};
