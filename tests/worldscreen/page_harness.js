// Runs the world-screen wrapper page in jsdom pages and prints what each
// page did, one "key<TAB>value" line each.
// Usage: node page_harness.js <page file>
'use strict';
const { JSDOM, VirtualConsole } = require('jsdom');
const fs = require('fs');

const html = fs.readFileSync(process.argv[2], 'utf8');
const put = (key, value) => process.stdout.write(key + '\t' + String(value).replace(/[\r\n\t]/g, ' ') + '\n');

// A page at `url`. Its timer is captured, not run; `service` makes the
// iframe's window one the page cannot read (it reached the video service).
function page(url, service) {
  const logs = [];
  const posts = [];
  const vc = new VirtualConsole();
  vc.on('log', (m) => logs.push('log:' + m));
  vc.on('error', (m) => logs.push('error:' + m));
  const state = { timer: null, logs, posts };
  const dom = new JSDOM(html, {
    url,
    runScripts: 'dangerously',
    virtualConsole: vc,
    beforeParse(w) {
      w.setInterval = (fn, ms) => { state.timer = { fn, ms }; return 1; };
      w.clearInterval = () => { state.cleared = true; };
      w.HTMLMediaElement.prototype.play = () => Promise.reject(new Error('refused'));
      if (service) {
        const remote = {
          get document() { throw new Error('cross-origin'); },
          postMessage: (data, origin) => posts.push(origin + ' ' + data),
        };
        Object.defineProperty(w.HTMLIFrameElement.prototype, 'contentWindow', { get: () => remote });
      }
    },
  });
  state.w = dom.window;
  return state;
}

const LOCAL = 'https://qv.local/world-screen.html';
const enc = encodeURIComponent;

{
  const p = page(LOCAL);
  put('none.children', p.w.document.getElementById('stage').children.length);
  put('none.setVolume', typeof p.w.qvSetVolume);
  put('none.timer', p.timer ? 'set' : 'none');
}

for (const [label, media] of [
  ['mp4', 'https://cdn.example/a/b.MP4'],
  ['webm.query', 'http://cdn.example/x.webm?token=1'],
  ['wav.hash', 'https://cdn.example/s.wav#t=3'],
  ['not.media', 'https://cdn.example/b.mp4.html'],
  ['not.http', 'ftp://cdn.example/b.mp4'],
]) {
  const p = page(LOCAL + '?v=' + enc(media));
  const video = p.w.document.querySelector('#stage video');
  const frame = p.w.document.querySelector('#stage iframe');
  put(`direct.${label}`, video ? 'video ' + video.src : frame ? 'iframe' : 'none');
  if (video) {
    put(`direct.${label}.flags`, [video.autoplay, video.loop, video.controls, video.muted].join(','));
  }
}

for (const [label, url] of [
  ['local', LOCAL + '?v=abc_D-1'],
  ['hosted', 'https://host.example:8080/wrap?lang=cs&v=abc_D-1'],
  ['hosted.local', 'https://wrap.local:8443/w?v=abc_D-1'],
  ['plain.http', 'http://host.example/w?v=abc_D-1'],
]) {
  const p = page(url);
  const frame = p.w.document.querySelector('#stage iframe');
  put(`embed.${label}`, frame ? frame.src : 'none');
  if (label === 'local') {
    put('embed.attrs', ['allow', 'frameborder', 'referrerpolicy'].map((a) => frame.getAttribute(a)).join('|'));
    const api = [...p.w.document.querySelectorAll('script')].map((s) => s.src).filter((s) => s);
    put('embed.api', api.join(' '));
  }
}

{
  const p = page(LOCAL + '?v=' + enc('https://cdn.example/a.mp4'));
  const video = p.w.document.querySelector('video');
  for (const v of [150, 40, -3, 'abc', '55']) {
    p.w.qvSetVolume(v);
    put(`clamp.${v}`, video.volume + ' ' + video.muted);
  }
}

{
  const p = page(LOCAL + '?v=abc');
  put('never.interval', p.timer.ms);
  for (let i = 0; i < 40; i++) p.timer.fn();
  put('never.after40', p.logs.filter((l) => l.includes('NEVER')).length + ' ' + (p.cleared ? 'cleared' : 'running'));
  p.timer.fn();
  put('never.after41', p.logs.filter((l) => l.includes('NEVER')).join('|') + ' ' + (p.cleared ? 'cleared' : 'running'));
}

{
  const p = page(LOCAL + '?v=abc', true);
  p.timer.fn();
  put('reached.logs', p.logs.filter((l) => l.includes('iframe')).join('|'));
  put('reached.posts0', p.posts.join('|'));
  p.posts.length = 0;
  p.w.qvSetVolume(40.4);
  put('reached.posts40', p.posts.join('|'));
  for (let i = 0; i < 40; i++) p.timer.fn();
  put('reached.never', p.logs.filter((l) => l.includes('NEVER')).length);
  put('reached.once', p.logs.filter((l) => l.includes('reached YouTube')).length);

  const send = (origin, data) => p.w.dispatchEvent(new p.w.MessageEvent('message', { origin, data }));
  p.logs.length = 0;
  send('https://evil.example', JSON.stringify({ event: 'onReady' }));
  send('https://www.youtube.com', '{not json');
  send('https://www.youtube.com', JSON.stringify({ event: 'onError', info: 150 }));
  send('https://www.youtube-nocookie.com', JSON.stringify({ event: 'onStateChange', info: 1 }));
  send('https://www.youtube.com', JSON.stringify({ event: 'onReady' }));
  put('messages', p.logs.join('|'));
}
