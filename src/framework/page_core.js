// The framework's own page script, injected by the host at document start of
// the top frame, before any page module runs. It owns the IPC channel
// (window.webkit.messageHandlers.kavri), the delivery of framework events,
// and the internal object that the page-side API modules in ui/src/host use.
// KAVRI_METADATA is prepended by the host.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KAVRI_INTERNALS__')) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavri;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);

  // Taken now, before any page module runs, so the page cannot swap them.
  const fromBase64 = typeof Uint8Array.fromBase64 === 'function' ? Uint8Array.fromBase64 : null;
  const atob = window.atob.bind(window);

  // A large byte buffer comes as base64 instead of its JSON text; it becomes
  // the same array of numbers 0 to 255 that parsing the text would give.
  function byteArray(base64) {
    if (fromBase64 !== null) {
      const bytes = fromBase64.call(Uint8Array, base64);
      const out = new Array(bytes.length);
      for (let i = 0; i < bytes.length; i++) out[i] = bytes[i];
      return out;
    }
    const binary = atob(base64);
    const out = new Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  }

  // Calls the host answers later (a dialog the user takes their time over)
  // come back at once as {pending: <ticket>}; the outcome follows through
  // settle(ticket, ok, text), which may in principle arrive first.
  const waiting = new Map();
  const early = new Map();
  function settle(ticket, ok, text) {
    const call = waiting.get(ticket);
    if (!call) {
      early.set(ticket, [ok, text]);
      return;
    }
    waiting.delete(ticket);
    if (!ok) call.reject(text);
    else call.resolve(text === '' ? null : JSON.parse(text));
  }
  function outcome(ticket) {
    return new Promise((resolve, reject) => {
      waiting.set(ticket, { resolve, reject });
      if (early.has(ticket)) {
        const [ok, text] = early.get(ticket);
        early.delete(ticket);
        settle(ticket, ok, text);
      }
    });
  }

  // A call is "<name as JSON string>\n<arguments object as JSON>"; the host
  // answers with the result's JSON text (or {bytes: <base64>} for a large
  // byte buffer, or a ticket for an outcome that follows) or rejects with
  // one plain message.
  async function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify(String(cmd)) + '\n' + JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      throw String(error && error.message !== undefined ? error.message : error);
    }
    let reply;
    try {
      reply = await post(message);
    } catch (error) {
      throw error && typeof error.message === 'string' ? error.message : String(error);
    }
    if (reply !== null && typeof reply === 'object' && typeof reply.bytes === 'string') {
      return byteArray(reply.bytes);
    }
    if (reply !== null && typeof reply === 'object' && typeof reply.pending === 'number') {
      return outcome(reply.pending);
    }
    return typeof reply === 'string' && reply !== '' ? JSON.parse(reply) : null;
  }

  // Event handlers live here; the host only learns their ids through the
  // granted "event|listen" operation and names the ids to call on delivery.
  const callbacks = new Map();
  let nextId = 1;
  function transformCallback(callback) {
    const id = nextId++;
    callbacks.set(id, callback);
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function dispatchEvent(event, payload, ids) {
    for (const id of ids) {
      const callback = callbacks.get(id);
      if (!callback) continue;
      try {
        callback({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__KAVRI_INTERNALS__', {
    value: Object.freeze({
      invoke,
      settle,
      transformCallback,
      unregisterCallback,
      dispatchEvent,
      metadata: Object.freeze({ ...KAVRI_METADATA }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
