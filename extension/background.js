// Hands the header blocks of the browser's media requests and responses to Tessaly through its
// native messaging host. Each text has the form the capture helper sends: the request or status
// line, the header lines, an empty line and "socketHandle: N"; https requests carry one more
// line, ":scheme: https", right after the first.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;

const HOST_NAME = 'net.tessaly.native_host';
// Texts kept while the host is unreachable; the oldest go first when it is full.
const MAX_QUEUED = 100;
// Requests whose headers are kept until their response says whether they carry media.
const MAX_WAITING = 256;
// Socket numbers of the browser's requests lie above the capture helper's own, so that the two
// sources never pair a request of one with a response of the other. Ten digits at most: the
// analysis reads no more.
const HANDLE_BASE = 1000000000;
// A missing host is tried again after 5 s, then ever more rarely, up to once a minute.
const RECONNECT_FIRST_MS = 5000;
const RECONNECT_MAX_MS = 60000;
const PING_MS = 20000;

const MEDIA_SUFFIXES = [
  'flv', 'f4v', 'mp4', 'm4v', 'm4a', 'mov', 'webm', 'mkv', 'avi', 'wmv', 'asf', 'mpg', 'mpeg',
  '3gp', 'ogg', 'ogv', 'oga', 'mp3', 'aac', 'wav', 'wma', 'flac', 'ts', 'm3u8', 'mpd', 'rm',
  'rmvb',
];
const MEDIA_SUFFIX = new RegExp('\\.(' + MEDIA_SUFFIXES.join('|') + ')($|[?#&;/])', 'i');
const MEDIA_WORDS = /videoplayback|get_video|getflv/i;
const MEDIA_TYPES =
  /^(video\/|audio\/|application\/(x-mpegurl|vnd\.apple\.mpegurl|dash\+xml|x-flv|ogg|mp4))/i;

const ALL_SITES = {origins: ['<all_urls>']};

let port = null;
let state = 'connecting';
// Without access to all sites the browser shows no page's requests: nothing can be seen.
let siteAccess = true;
let reconnectTimer = null;
let reconnectDelay = RECONNECT_FIRST_MS;
// The host's absence is logged once until it answers again.
let absenceLogged = false;
const queue = [];
const waiting = new Map();
const sentRequests = new Set();

function socketHandle(requestId) {
  const n = Number.parseInt(requestId, 10);
  if (Number.isFinite(n) && n >= 0)
    return HANDLE_BASE + (n % HANDLE_BASE);
  // Request ids are decimal in every browser known; anything else still gets a stable number.
  let hash = 0;
  for (const c of String(requestId))
    hash = (hash * 31 + c.charCodeAt(0)) % HANDLE_BASE;
  return HANDLE_BASE + hash;
}

// "content-type" as "Content-Type": HTTP/2 gives lower-case names, the analysis reads the
// capitalised form the capture helper writes.
function canonicalName(name) {
  return name.toLowerCase().replace(/(^|-)([a-z])/g, (m, dash, c) => dash + c.toUpperCase());
}

function headerLines(headers, skip) {
  let lines = '';
  for (const h of headers || []) {
    if (!h.name || h.name.startsWith(':') || skip.has(h.name.toLowerCase()))
      continue;
    let value = h.value;
    if (value === undefined && h.binaryValue)
      value = String.fromCharCode(...h.binaryValue);
    lines += canonicalName(h.name) + ': ' + String(value ?? '').replace(/[\r\n]+/g, ' ') + '\r\n';
  }
  return lines;
}

function schemeLine(url) {
  return url.protocol === 'https:' ? ':scheme: https\r\n' : '';
}

function requestText(details) {
  const url = new URL(details.url);
  const target = (url.pathname || '/') + url.search;
  return details.method + ' ' + target + ' HTTP/1.1\r\n' + schemeLine(url) +
         'Host: ' + url.host + '\r\n' + headerLines(details.requestHeaders, new Set(['host'])) +
         '\r\nsocketHandle: ' + socketHandle(details.requestId) + '\r\n';
}

function responseText(details) {
  const url = new URL(details.url);
  return 'HTTP/1.1 ' + details.statusCode + '\r\n' + schemeLine(url) +
         headerLines(details.responseHeaders, new Set()) +
         '\r\nsocketHandle: ' + socketHandle(details.requestId) + '\r\n';
}

function mediaAddress(url) {
  return MEDIA_SUFFIX.test(url) || MEDIA_WORDS.test(url);
}

function mediaType(headers) {
  for (const h of headers || []) {
    if (h.name.toLowerCase() === 'content-type')
      return MEDIA_TYPES.test(h.value || '');
  }
  return false;
}

function showState(next) {
  state = next;
  const looks = siteAccess ? {
    connected: ['', '#2e7d32', 'Tessaly: connected'],
    'not running': ['OFF', '#9e9e9e', 'Tessaly: not running'],
    'no host': ['!', '#c62828', 'Tessaly: not connected (is the browser integration installed?)'],
    connecting: ['\u2026', '#9e9e9e', 'Tessaly: connecting'],
  }[next] : ['?', '#ef6c00', 'Tessaly: no site access (click to allow access to all sites)'];
  api.action.setBadgeText({text: looks[0]});
  api.action.setBadgeBackgroundColor({color: looks[1]});
  api.action.setTitle({title: looks[2]});
}

function deliver(text) {
  if (port) {
    try {
      port.postMessage({text});
      return;
    } catch (e) {
      port = null;
      scheduleReconnect();
    }
  }
  if (queue.length >= MAX_QUEUED)
    queue.shift();
  queue.push(text);
}

function onHostMessage(message) {
  // Any answer means the host is there: the next loss starts the back-off anew.
  reconnectDelay = RECONNECT_FIRST_MS;
  absenceLogged = false;
  if (message && message.status === 'not running')
    showState('not running');
  else if (message && (message.status === 'sent' || message.status === 'running'))
    showState('connected');
}

function hostLost(why) {
  if (!absenceLogged) {
    absenceLogged = true;
    console.info('Tessaly: native host not reachable, trying again now and then:', why);
  }
  showState('no host');
  scheduleReconnect();
}

function connect() {
  reconnectTimer = null;
  let p;
  try {
    p = api.runtime.connectNative(HOST_NAME);
  } catch (e) {
    hostLost(String(e && e.message || e));
    return;
  }
  port = p;
  p.onMessage.addListener(onHostMessage);
  p.onDisconnect.addListener(() => {
    // Reading lastError marks it handled; a missing host and a crashed one look alike here.
    const error = api.runtime.lastError || p.error;
    if (port === p)
      port = null;
    hostLost(error && error.message || 'disconnected');
  });
  p.postMessage({ping: true});
  while (port && queue.length)
    deliver(queue.shift());
}

function scheduleReconnect() {
  if (reconnectTimer !== null)
    return;
  reconnectTimer = setTimeout(connect, reconnectDelay);
  reconnectDelay = Math.min(reconnectDelay * 2, RECONNECT_MAX_MS);
}

// Firefox lets the user withhold access to sites (and before version 127 does not grant it at
// install); the badge says so, and the toolbar button asks for it.
async function checkSiteAccess() {
  try {
    siteAccess = await api.permissions.contains(ALL_SITES);
  } catch (e) {
    siteAccess = true;
  }
  showState(state);
}

function onSendHeaders(details) {
  if (details.requestId === undefined || details.url.startsWith('data:'))
    return;
  const text = requestText(details);
  if (details.type === 'media' || mediaAddress(details.url)) {
    sentRequests.add(details.requestId);
    deliver(text);
    return;
  }
  // Other requests wait for their response's content type.
  if (waiting.size >= MAX_WAITING)
    waiting.delete(waiting.keys().next().value);
  waiting.set(details.requestId, text);
}

function onHeadersReceived(details) {
  const id = details.requestId;
  const sent = sentRequests.has(id);
  if (!sent && !mediaType(details.responseHeaders))
    return;
  if (!sent && waiting.has(id)) {
    deliver(waiting.get(id));
    waiting.delete(id);
    sentRequests.add(id);
  }
  deliver(responseText(details));
}

function forget(details) {
  waiting.delete(details.requestId);
  sentRequests.delete(details.requestId);
}

// Chromium shows Cookie, Referer and a few more only with "extraHeaders"; Firefox shows them
// anyway and rejects that value.
function sendHeadersOptions() {
  const known = Object.values(api.webRequest.OnSendHeadersOptions || {});
  return known.includes('extraHeaders') ? ['requestHeaders', 'extraHeaders'] : ['requestHeaders'];
}

function listen(event, handler, options) {
  const filter = {urls: ['http://*/*', 'https://*/*']};
  try {
    event.addListener(handler, filter, options);
  } catch (e) {
    event.addListener(handler, filter, options.filter((o) => o !== 'extraHeaders'));
  }
}

listen(api.webRequest.onSendHeaders, onSendHeaders, sendHeadersOptions());
listen(api.webRequest.onHeadersReceived, onHeadersReceived, ['responseHeaders']);
api.webRequest.onCompleted.addListener(forget, {urls: ['<all_urls>']});
api.webRequest.onErrorOccurred.addListener(forget, {urls: ['<all_urls>']});

api.permissions.onAdded.addListener(checkSiteAccess);
api.permissions.onRemoved.addListener(checkSiteAccess);
api.action.onClicked.addListener(() => {
  // Asked straight from the click: the browser shows its prompt only during a user action.
  if (!siteAccess)
    api.permissions.request(ALL_SITES).then(checkSiteAccess, checkSiteAccess);
});

showState('connecting');
checkSiteAccess();
connect();
// The answer to a ping tells whether Tessaly runs now; it may start or quit at any time.
setInterval(() => {
  if (port)
    port.postMessage({ping: true});
}, PING_MS);
