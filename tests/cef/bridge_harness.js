// Runs the bridge script in jsdom pages and writes what the pages saw, one
// "key<TAB>hex of the UTF-8 value" line each.
// Usage: node bridge_harness.js <bridge script> <delivery calls> <out>
'use strict';
const { JSDOM } = require('jsdom');
const fs = require('fs');

const [scriptPath, callsPath, outPath] = process.argv.slice(2);
const bridge = fs.readFileSync(scriptPath, 'utf8');
const out = [];
const put = (key, value) => out.push(key + '\t' + Buffer.from(String(value), 'utf8').toString('hex'));
const tick = (w) => new Promise((resolve) => w.setTimeout(resolve, 5));

function page(before) {
  const dom = new JSDOM('<!doctype html><html><head></head><body></body></html>', { runScripts: 'outside-only' });
  if (before) dom.window.eval(before);
  dom.window.eval(bridge);
  return dom.window;
}

const emits = [
  ['no data', ['n']],
  ['zero', ['n', 0]],
  ['false', ['n', false]],
  ['empty string', ['n', '']],
  ['null', ['n', null]],
  ['object', ['ev', { a: "it's \\ \n \r é \u2028 & = ? # / % + ; : @ $ ,", n: 1.5 }]],
  ['odd name', ['weird name/?#%', [1, 'two', { three: true }]]],
];

async function main() {
  for (let i = 0; i < emits.length; i++) {
    const [label, args] = emits[i];
    const w = page();
    w.qv.emit(...args);
    const frames = w.document.documentElement.querySelectorAll('iframe');
    put(`emit.${i}.label`, label);
    put(`emit.${i}.count`, frames.length);
    put(`emit.${i}.url`, frames.length ? frames[0].src : '');
    put(`emit.${i}.display`, frames.length ? frames[0].style.display : '');
    put(`emit.${i}.parent`, frames.length && frames[0].parentNode === w.document.documentElement ? 'root' : 'other');
    put(`emit.${i}.expected`, JSON.stringify({ name: args[0], data: args[1] || {} }));
    await tick(w);
    put(`emit.${i}.left`, w.document.querySelectorAll('iframe').length);
  }

  {
    const w = page('window.qv = { mine: true };');
    put('own.kept', w.qv.mine === true && typeof w.qv.emit === 'undefined' ? 'yes' : 'no');
  }
  {
    const w = page();
    const got = [];
    w.qv.onMessage(() => { throw new Error('first handler fails'); });
    w.qv.onMessage((m) => got.push(m));
    w.qv._deliver('x');
    put('throwing.next', got.join('|'));
    w.eval(bridge);  // a second injection keeps the handlers
    w.qv._deliver('y');
    put('reinject.next', got.join('|'));
  }

  const calls = fs.readFileSync(callsPath, 'utf8').split('\n').filter((l) => l.length > 0);
  for (let i = 0; i < calls.length; i++) {
    const code = Buffer.from(calls[i], 'hex').toString('utf8');
    const w = page();
    const got = [];
    w.qv.onMessage((m) => got.push(m));
    try {
      w.eval(code);
      put(`deliver.${i}`, got.length === 1 && typeof got[0] === 'string' ? got[0] : `<${got.length} calls>`);
    } catch (e) {
      put(`deliver.${i}`, `<threw ${e}>`);
    }
  }
  fs.writeFileSync(outPath, out.join('\n') + '\n');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
