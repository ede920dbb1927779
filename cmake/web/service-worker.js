// The site's service worker (cmake/web/package-site.mjs fills in this build's version and
// files): it keeps the build's content-hashed files, which never change under their names, so
// that a second visit loads them from here; the start page and the deployment settings come
// from the network first (a new build, another server) and from here only without one.
// Caches of older builds go once this one is active.
'use strict';
const version = '@VERSION@';
const assets = @ASSETS@;
const cacheName = 'snowbound-' + version;
const scope = new URL(self.registration.scope);
const hashed = new Set(assets.map((a) => new URL(a, scope).pathname));
const startPages = new Set([scope.pathname, new URL('index.html', scope).pathname]);
const fresh = new Set([...startPages, new URL('deployment.json', scope).pathname]);

self.addEventListener('install', (event) => {
  // The page has just fetched these files: they come from the browser's own cache.
  event.waitUntil(caches.open(cacheName).then((c) => c.addAll(assets)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(
      names.filter((n) => n.startsWith('snowbound-') && n !== cacheName)
           .map((n) => caches.delete(n)))).then(() => self.clients.claim()));
});

async function fromCacheFirst(request) {
  const cache = await caches.open(cacheName);
  const hit = await cache.match(request);
  if (hit) return hit;
  const response = await fetch(request);
  if (response.ok) cache.put(request, response.clone());
  return response;
}

async function fromNetworkFirst(request, key) {
  const cache = await caches.open(cacheName);
  try {
    const response = await fetch(request);
    if (response.ok) cache.put(key, response.clone());
    return response;
  } catch (e) {
    const hit = await cache.match(key);
    if (hit) return hit;
    throw e;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== scope.origin) return;
  if (hashed.has(url.pathname)) {
    event.respondWith(fromCacheFirst(request));
  } else if (fresh.has(url.pathname)) {
    // The start page is kept under one key whatever its query (the query is the command line).
    const key = startPages.has(url.pathname) ? new URL('index.html', scope).href : url.href;
    event.respondWith(fromNetworkFirst(request, key));
  }
});
