// The page bridge: carries each command call of the page to the host and the
// host's answer back. The host fills in the marked places once at start; the
// invoke key stays inside this closure.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VELLUMWISE_INTERNALS__')) return;

  const encodeMessage = __VELLUMWISE_MESSAGE_ENCODER__;
  const osName = __VELLUMWISE_OS_NAME__;
  const invokeKey = __VELLUMWISE_INVOKE_KEY__;
  // The command scheme's base, the script-message channel's name and the
  // headers of the command road, as the host knows them (request headers in
  // lower case).
  const { commandBase, messageHandlerName, responseStatusHeader, callbackHeader, errorHeader, invokeKeyHeader } =
    __VELLUMWISE_BRIDGE_NAMES__;

  // Taken before any page script runs, so the page can neither redirect them
  // nor be handed anything that holds the key: the request's headers and its
  // options are records without a prototype, which the fetch reads without
  // calling a single function of the page.
  const send = window.fetch.bind(window);
  const HeadersClass = window.Headers;
  const headersForEach = HeadersClass.prototype.forEach;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const warn = console.warn.bind(console);
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[messageHandlerName];
  const postToHost = handler ? handler.postMessage.bind(handler) : null;

  const callbacks = new Map();
  let nextCallbackId = 1;
  let commandSchemeFailed = false;

  function registerCallback(callback) {
    const id = nextCallbackId++;
    callbacks.set(id, callback);
    return id;
  }

  function runCallback(id, value) {
    const callback = callbacks.get(id);
    if (callback) callback(value);
  }

  function readBody(response) {
    const type = (response.headers.get('Content-Type') || '').split(';')[0].trim();
    if (type === 'application/json') return response.json();
    if (type === 'text/plain') return response.text();
    return response.arrayBuffer().then((buffer) => Array.from(new Uint8Array(buffer)));
  }

  function messagePayload(args) {
    const { contentType, body } = encodeMessage(args);
    return contentType === 'application/json' ? parse(body) : Array.from(body);
  }

  function postMessage(cmd, callback, error, args, options) {
    if (!postToHost) {
      runCallback(error, 'The command channel of the host is not available.');
      return;
    }
    const message = stringify({
      __proto__: null, cmd, callback, error, options: options || {}, payload: messagePayload(args), invokeKey,
    });
    postToHost(message).then(
      (reply) => {
        const answer = parse(reply);
        runCallback(answer.status === 'ok' ? callback : error, answer.body);
      },
      (failure) => runCallback(error, String((failure && failure.message) || failure)),
    );
  }

  function postRequest(cmd, callback, error, args, options) {
    const { contentType, body } = encodeMessage(args);
    // The page's own headers first (read before the key is anywhere near),
    // then ours in lower case, so that each replaces a page header of its name.
    const headers = { __proto__: null };
    if (options && options.headers) {
      apply(headersForEach, new HeadersClass(options.headers), [(value, name) => { headers[name] = value; }]);
    }
    headers['content-type'] = contentType;
    headers[callbackHeader] = '' + callback;
    headers[errorHeader] = '' + error;
    headers[invokeKeyHeader] = invokeKey;
    send(commandBase + encodeURIComponent(cmd), { __proto__: null, method: 'POST', body, headers }).then(
      (response) => {
        const ok = response.headers.get(responseStatusHeader) === 'ok';
        readBody(response).then(
          (value) => runCallback(ok ? callback : error, value),
          (failure) => runCallback(error, String((failure && failure.message) || failure)),
        );
      },
      (failure) => {
        warn('The command scheme failed (' + failure + '); using the script-message channel from now on.');
        commandSchemeFailed = true;
        postMessage(cmd, callback, error, args, options);
      },
    );
  }

  function invoke(cmd, args = {}, options = {}) {
    return new Promise((resolve, reject) => {
      let callback = 0;
      let error = 0;
      const settle = (handler) => (value) => {
        callbacks.delete(callback);
        callbacks.delete(error);
        handler(value);
      };
      callback = registerCallback(settle(resolve));
      error = registerCallback(settle(reject));
      if (commandSchemeFailed) postMessage(cmd, callback, error, args, options);
      else postRequest(cmd, callback, error, args, options);
    });
  }

  Object.defineProperty(window, '__VELLUMWISE_INTERNALS__', {
    value: Object.freeze({ invoke, osName }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
