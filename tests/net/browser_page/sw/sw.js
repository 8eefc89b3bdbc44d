importScripts('/config.js', '/common.js');

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', e => e.waitUntil(self.clients.claim()));
// waitUntil keeps the worker alive after its page is gone.
self.addEventListener('message', e => e.waitUntil(fetchOncePageCloses()));

async function fetchOncePageCloses() {
  while ((await self.clients.matchAll()).length > 0) await new Promise(r => setTimeout(r, 50));
  await report('service-worker', 'page closed');
  await fetchBoth('service-worker');
}
