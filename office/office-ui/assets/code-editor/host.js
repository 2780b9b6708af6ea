// The page's code editor behind the calls the program's scripts make:
// CodeMirror instances named by the id of the element each is mounted in.
// The editor's text reaches the program only through getValue.
(() => {
  "use strict";
  const CodeMirror = globalThis.CodeMirror;
  const LIGHT = "default";
  const DARK = "material-darker";
  // The program's language ids; any other shows as plain text.
  const MODES = { markdown: "markdown", html: "xml", xml: "xml" };

  // id -> { cm, element, last }: `last` is the text this instance was last
  // given by setValue or gave back through getValue.
  const instances = new Map();
  let themeName = "vs";

  // The editor's stylesheet enters the page with the first editor, so a page
  // that shows none carries none.
  let styled = false;
  const addStyle = () => {
    if (styled || typeof CODE_EDITOR_CSS !== "string") return;
    styled = true;
    const style = document.createElement("style");
    style.setAttribute("data-code-editor", "");
    style.textContent = CODE_EDITOR_CSS;
    (document.head || document.documentElement).appendChild(style);
  };

  // An instance whose element has left the page (its host closed, or the
  // element was replaced) is dropped: a new host under the same id gets an
  // instance of its own. One whose element now goes by another id leaves
  // that element too, so a new instance does not mount beside it.
  const live = (id) => {
    const entry = instances.get(id);
    if (!entry) return undefined;
    if (entry.element.isConnected && document.getElementById(id) === entry.element) return entry;
    instances.delete(id);
    if (entry.element.isConnected) entry.cm.getWrapperElement().remove();
    return undefined;
  };

  const apply = (entry, options) => {
    const o = options || {};
    const cm = entry.cm;
    if ("readOnly" in o) cm.setOption("readOnly", !!o.readOnly);
    if ("dark" in o) cm.setOption("theme", o.dark ? DARK : LIGHT);
    const height = o.fill ? "100%" : Math.max(0, Number(o.heightPx) || 0) + "px";
    if (entry.height !== height) {
      entry.height = height;
      cm.setSize("100%", height);
    }
  };

  const ensure = (id, options) => {
    const key = String(id);
    let entry = live(key);
    if (!entry) {
      const element = document.getElementById(key);
      if (!element) throw new Error("no element with id " + key);
      // The element's id changed under an instance: that one goes.
      for (const [other, e] of Array.from(instances)) {
        if (e.element === element) {
          instances.delete(other);
          e.cm.getWrapperElement().remove();
        }
      }
      addStyle();
      const o = options || {};
      const cm = CodeMirror(element, {
        value: "",
        mode: null,
        // Only a line feed ends a line: a carriage return, U+2028 and U+2029
        // stay in the text, so what is read back is what was given.
        lineSeparator: "\n",
        lineNumbers: true,
        theme: ("dark" in o ? o.dark : themeName === "vs-dark") ? DARK : LIGHT,
        readOnly: !!o.readOnly,
        inputStyle: "textarea",
      });
      entry = { cm, element, last: undefined, height: undefined };
      instances.set(key, entry);
    }
    apply(entry, options);
    return entry;
  };

  globalThis.MonacoHost = {
    ensureMounted(id, options) {
      ensure(id, options);
    },
    // A rerun of the program's mount steps hands over the text it had at
    // open or at the last save: that text, equal to the one last given or
    // read back, leaves what the user typed since, the caret and the undo
    // history alone. A new instance always takes the text.
    setValue(id, text, language, options) {
      const entry = ensure(id, options);
      const mode = Object.prototype.hasOwnProperty.call(MODES, language) ? MODES[language] : null;
      if (entry.cm.getOption("mode") !== mode) entry.cm.setOption("mode", mode);
      const value = String(text);
      if (entry.last === undefined) {
        entry.cm.setValue(value);
        entry.cm.clearHistory();
      } else if (entry.last !== value) {
        entry.cm.setValue(value);
      }
      entry.last = value;
    },
    getValue(id) {
      const entry = live(String(id));
      if (!entry) throw new Error("no editor " + id);
      const value = entry.cm.getValue();
      entry.last = value;
      return value;
    },
    setTheme(name) {
      themeName = name === "vs-dark" ? "vs-dark" : "vs";
      for (const id of Array.from(instances.keys())) {
        const entry = live(id);
        if (entry) entry.cm.setOption("theme", themeName === "vs-dark" ? DARK : LIGHT);
      }
    },
    // The host sends this once its element has left the page; an instance
    // still in the page belongs to a host opened since under the same id.
    dispose(id) {
      const key = String(id);
      const entry = instances.get(key);
      if (!entry || (entry.element.isConnected && document.getElementById(key) === entry.element)) return;
      instances.delete(key);
      entry.cm.getWrapperElement().remove();
    },
  };
})();
