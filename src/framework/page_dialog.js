// The dialog plug-in's page script: the page's alert becomes the plug-in's
// native message box, which does not block the page while it is shown.
// The page's confirm is left to the web view, whose own question answers a
// real yes or no; an answer that arrives later would read as yes.
(() => {
  'use strict';
  const internals = window.__KAVRI_INTERNALS__;
  if (!internals) return;
  window.alert = (message) => {
    internals
      .invoke('plugin:dialog|message', { message: message === undefined ? '' : String(message) })
      .catch((error) => console.error('alert:', error));
  };
})();
