// Per-request channels between host and page for element operations and
// script evaluation. A query posts "drop" once the page no longer holds it.
"use strict";
(function () {
  const queries = new Map();  // id -> WeakRef
  const pinned = new Set();   // queries with a receive waiting
  const post = (data, id) => {
    if (window.ipc) window.ipc.postMessage(JSON.stringify({ method: "query", params: { id, data } }));
  };
  const registry = typeof FinalizationRegistry === "function"
    ? new FinalizationRegistry((id) => {
      queries.delete(id);
      post({ method: "drop" }, id);
    })
    : null;

  class PageQuery {
    constructor(id) {
      this.id = id;
      this.inbox = [];
      this.waiters = [];
    }
    send(value) {
      post({ method: "send", data: value === undefined ? null : value }, this.id);
    }
    recv() {
      if (this.inbox.length) return Promise.resolve(this.inbox.shift());
      pinned.add(this);
      return new Promise((resolve) => this.waiters.push(resolve));
    }
    hostSend(value) {
      const w = this.waiters.shift();
      if (this.waiters.length === 0) pinned.delete(this);
      if (w) w(value);
      else this.inbox.push(value);
    }
  }

  window.createQuery = (id) => {
    const q = new PageQuery(id);
    queries.set(id, typeof WeakRef === "function" ? new WeakRef(q) : { deref: () => q });
    if (registry) registry.register(q, id);
    return q;
  };
  window.getQuery = (id) => {
    const ref = queries.get(id);
    const q = ref && ref.deref();
    // A host message for a query the page dropped goes nowhere.
    return q || { hostSend() {} };
  };
})();
