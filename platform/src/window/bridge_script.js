// The bridge that the window host injects into the top frame of the page at
// document start, before any script of the page runs. It defines
// window.__QUORVANE_BRIDGE__ (invoke, listen, version, openUrl), keeps the
// event listeners, and with the link opener on hands web, mail and telephone
// links that leave the application to the system instead of the web view.
//
// The file is one function expression: the host calls it with its settings
// as a JSON object (bridge_script.cpp), so what differs between launches, the
// token among it, reaches the script as data. Written for the page's own
// JavaScript world: the channel and the token are captured here, before any
// page script could replace window.webkit or the bridge, and only the top
// frame of the application's own origin gets them.
(function (settings) {
  'use strict';
  if (window !== window.top || window.location.protocol !== 'app:') return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[settings.handler];
  if (!channel || typeof channel.postMessage !== 'function') return;
  var token = settings.token;
  var later = window.setTimeout.bind(window);

  function failureText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function encodeArgs(args) {
    if (args === undefined || args === null) return { text: '{}', bytes: false };
    if (args instanceof ArrayBuffer) {
      return { text: JSON.stringify(Array.from(new Uint8Array(args))), bytes: true };
    }
    if (ArrayBuffer.isView(args)) {
      var view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return { text: JSON.stringify(Array.from(view)), bytes: true };
    }
    var text = JSON.stringify(args);
    if (typeof text !== 'string') throw new TypeError('command arguments must be an object');
    return { text: text, bytes: false };
  }

  function invoke(command, args) {
    var sent;
    try {
      var encoded = encodeArgs(args);
      sent = channel.postMessage({ token: token, command: String(command), args: encoded.text, bytes: encoded.bytes });
    } catch (error) {
      return Promise.reject(failureText(error));
    }
    return Promise.resolve(sent).then(behindEvents).then(
      function (answer) {
        // The host answers with the envelope's JSON text; parsing it here keeps
        // the members of reply records in the order the host wrote them.
        var reply;
        try {
          reply = typeof answer === 'string' ? JSON.parse(answer) : answer;
        } catch {
          throw 'the native host gave a malformed answer to ' + String(command);
        }
        if (reply && reply.ok === true) return reply.value;
        if (reply && reply.ok === false) throw reply.error;
        throw 'the native host gave no answer to ' + String(command);
      },
      function (error) {
        throw failureText(error);
      });
  }

  var listeners = new Map();
  var nextListener = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var name = String(event);
    var id = nextListener++;
    var forEvent = listeners.get(name);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(name, forEvent);
    }
    forEvent.set(id, handler);
    return Promise.resolve(function unlisten() {
      var current = listeners.get(name);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) listeners.delete(name);
    });
  }

  function deliver(event, payloadText) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    var payload;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      return;
    }
    Array.from(forEvent.values()).forEach(function (handler) {
      try {
        handler({ event: event, payload: payload });
      } catch (error) {
        // One failing listener must not keep the event from the others; the
        // error still reaches the console as an uncaught one.
        later(function () { throw error; }, 0);
      }
    });
  }

  // The events that were pending at once on the native side, oldest first:
  // the JSON text of an array of [event name, payload JSON text] pairs. Each
  // payload is parsed on its own, so a broken one is skipped alone.
  function deliverBatch(batchText) {
    var batch;
    try {
      batch = JSON.parse(String(batchText));
    } catch {
      return;
    }
    if (!Array.isArray(batch)) return;
    for (var i = 0; i < batch.length; i++) {
      var pair = batch[i];
      if (Array.isArray(pair)) deliver(String(pair[0]), String(pair[1]));
    }
  }

  // What the host handed over and the listeners have not had yet, in the
  // order it came: batches of events, and the answers that came behind them,
  // which wait their turn so that no answer overtakes an event sent before
  // it. Each batch goes to the listeners in a task of its own, so the page's
  // timers and frames get their turn between two.
  var inbox = [];
  var drainQueued = false;

  function queueDrain() {
    if (drainQueued) return;
    drainQueued = true;
    later(drain, 0);
  }

  function drain() {
    drainQueued = false;
    var delivered = false;
    try {
      while (inbox.length > 0 && !(delivered && inbox[0].batch !== undefined)) {
        var item = inbox.shift();
        if (item.batch !== undefined) {
          delivered = true;
          deliverBatch(item.batch);
        } else {
          item.settle();
        }
      }
    } finally {
      // The batch now at the front is the next one given out: the host may send another.
      if (inbox.length > 0 && inbox[0].taken) inbox[0].taken();
      if (inbox.length > 0) queueDrain();
    }
  }

  // Called by the host with a batch's JSON text. Its call ends once no other
  // batch waits before it, so the host sends the next while the page gives
  // this one out, and the page never holds more than two.
  function receive(batchText) {
    var item = { batch: String(batchText), taken: null };
    var waiting = inbox.some(function (other) { return other.batch !== undefined; });
    inbox.push(item);
    queueDrain();
    if (!waiting) return undefined;
    return new Promise(function (resolve) {
      item.taken = function () {
        item.taken = null;
        resolve();
      };
    });
  }

  function behindEvents(answer) {
    if (inbox.length === 0) return answer;
    return new Promise(function (resolve) {
      inbox.push({ settle: function () { resolve(answer); } });
    });
  }

  function version() {
    return invoke(settings.versionCommand);
  }

  function openUrl(url) {
    return invoke(settings.openUrlCommand, { url: String(url) }).then(function () {});
  }

  Object.defineProperty(window, settings.receive, { value: receive });
  Object.defineProperty(window, '__QUORVANE_BRIDGE__', {
    value: Object.freeze({ invoke: invoke, listen: listen, version: version, openUrl: openUrl })
  });

  if (settings.interceptLinks !== true) return;
  var leavingSchemes = ['http:', 'https:', 'mailto:', 'tel:'];

  function anchorOf(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) return path[i];
    }
    return null;
  }

  // On window and bubbling, so every listener of the page has had its turn
  // and a link that one of them handled (defaultPrevented) is left alone.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var anchor = anchorOf(event);
    if (!anchor || !anchor.getAttribute('href')) return;
    var url = anchor.href;
    var leaves = String(anchor.target).toLowerCase() === '_blank' || event.ctrlKey || event.shiftKey;
    if (!leaves) return;
    if (leavingSchemes.indexOf(String(anchor.protocol).toLowerCase()) < 0) return;
    event.preventDefault();
    openUrl(url).catch(function (error) {
      console.error('opening ' + url + ' failed: ' + failureText(error));
    });
  });
})
