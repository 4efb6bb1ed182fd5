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

  // A call is "<name as JSON string>\n<arguments object as JSON>"; the host
  // answers with the result's JSON text or rejects with one plain message.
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
